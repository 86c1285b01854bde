// The CLIPBOARD selection of an X11 display, on a connection and an unmapped window of its own:
// reports every new owner's content (a file list as text/uri-list when offered, else UTF-8
// text; large transfers arrive incrementally, INCR), takes ownership to offer UTF-8 text, and
// empties the clipboard by owning it with nothing to offer. Ownership changes are watched with
// XFixes. The owner pumps events whenever fd() is readable.
// Threading: one thread (the clipboard monitor's).

#ifndef BASE_SYS_X11_CLIPBOARD_H
#define BASE_SYS_X11_CLIPBOARD_H

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace base::sys {

class X11Clipboard
{
public:
    enum class Kind
    {
        TEXT,      // UTF-8 text
        URI_LIST,  // text/uri-list: one URI per line
    };
    using ContentCallback = std::function<void(Kind kind, const QByteArray& data)>;

    ~X11Clipboard();

    // Opens |display_name| ($DISPLAY when empty); null without a display or XFixes.
    // |callback| gets the content of every other client that takes the clipboard: empty text
    // when it offers neither a file list nor text.
    static std::unique_ptr<X11Clipboard> open(const QString& display_name,
                                              ContentCallback callback);

    // The connection's descriptor; call processEvents() when it is readable.
    int fd() const;
    // Handles every event that has arrived.
    void processEvents();

    // Owns the clipboard with |utf8_text| on offer.
    bool setText(const QByteArray& utf8_text);
    // Owns the clipboard with nothing on offer.
    bool clear();

private:
    struct Private;
    explicit X11Clipboard(std::unique_ptr<Private> d);

    std::unique_ptr<Private> d_;
};

} // namespace base::sys

#endif // BASE_SYS_X11_CLIPBOARD_H
