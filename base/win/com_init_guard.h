// Per-thread apartment set-up for the code that starts threads and the service: there is no
// COM here, so the guard holds a success result and undoes nothing. Kept so that callers keep
// their "set up, check, run" shape. Any thread; the guard belongs to the thread that made it.

#ifndef BASE_WIN_COM_INIT_GUARD_H
#define BASE_WIN_COM_INIT_GUARD_H

#include <QtGlobal>

#include <cstdint>

namespace base {

class ComInitGuard
{
public:
    ComInitGuard() = default;
    ~ComInitGuard() = default;

    // The set-up result in the Windows result-code form: 0 (success).
    int32_t result() const { return result_; }
    bool isSucceeded() const { return result_ >= 0; }

private:
    const int32_t result_ = 0;

    Q_DISABLE_COPY_MOVE(ComInitGuard)
};

} // namespace base

#endif // BASE_WIN_COM_INIT_GUARD_H
