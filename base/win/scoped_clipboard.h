// Exclusive use of the clipboard by one operation of the clipboard code, from a successful
// init() to destruction. X11 has no clipboard lock (selections belong to windows), so the
// guard excludes other guards of this process only; that keeps one read or write of the
// clipboard at a time, as the clipboard code expects.
//
// Threading: any thread; a guard is used by the thread that made it.

#ifndef BASE_WIN_SCOPED_CLIPBOARD_H
#define BASE_WIN_SCOPED_CLIPBOARD_H

#include <QtGlobal>

#include <cstdint>
#include <functional>

namespace base {

class ScopedClipboard
{
public:
    ScopedClipboard() = default;
    ~ScopedClipboard();

    // Makes up to 5 attempts to take the clipboard for |owner| (a window id), 5 ms apart.
    // False when another guard kept it through all of them (the caller logs "Couldn't open
    // the clipboard").
    bool init(uint32_t owner);

    bool isOpened() const { return opened_; }

    // Replaces the 5 ms wait between attempts; an empty function restores it. Tests only.
    static void setRetryWaitForTesting(std::function<void()> wait);

private:
    bool opened_ = false;

    Q_DISABLE_COPY_MOVE(ScopedClipboard)
};

} // namespace base

#endif // BASE_WIN_SCOPED_CLIPBOARD_H
