// Keeps the display on while a remote session is active: the desktop agent and the screen
// capturer's wrapper hold one for as long as they need the screen.

#ifndef BASE_WIN_SLEEP_BLOCKER_H
#define BASE_WIN_SLEEP_BLOCKER_H

#include <QtGlobal>

#include <memory>

namespace base {

namespace sys {
class DisplayKeepAwake;
} // namespace sys

class SleepBlocker
{
public:
    SleepBlocker();
    ~SleepBlocker();

    bool isValid() const;

private:
    std::unique_ptr<sys::DisplayKeepAwake> request_;
    Q_DISABLE_COPY_MOVE(SleepBlocker)
};

} // namespace base

#endif // BASE_WIN_SLEEP_BLOCKER_H
