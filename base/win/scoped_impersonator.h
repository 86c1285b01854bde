// Makes the calling thread act as another user for file access until revertToSelf() or
// destruction. The power controller and the per-user settings refresh use it.
// Threading: confined to the thread that made it; only that thread is affected.

#ifndef BASE_WIN_SCOPED_IMPERSONATOR_H
#define BASE_WIN_SCOPED_IMPERSONATOR_H

#include "base/sys/identity.h"

#include <QtGlobal>

namespace base {

class ScopedImpersonator
{
public:
    ScopedImpersonator();
    ~ScopedImpersonator();

    // False for an invalid token or when the thread cannot take the user's ids (logged).
    bool loggedOnUser(const sys::UserToken& token);
    // Ends the impersonation; a failure to go back is fatal.
    void revertToSelf();

private:
    bool impersonated_ = false;
    Q_DISABLE_COPY_MOVE(ScopedImpersonator)
};

} // namespace base

#endif // BASE_WIN_SCOPED_IMPERSONATOR_H
