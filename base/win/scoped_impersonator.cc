#include "base/win/scoped_impersonator.h"

#include "base/logging.h"

#include <cerrno>

namespace base {

ScopedImpersonator::ScopedImpersonator() = default;

ScopedImpersonator::~ScopedImpersonator()
{
    revertToSelf();
}

bool ScopedImpersonator::loggedOnUser(const sys::UserToken& token)
{
    if (!token.isValid())
        return false;
    errno = 0;
    if (!sys::setThreadFileIds(static_cast<uint32_t>(token.uid), static_cast<uint32_t>(token.gid)))
    {
        LOG(ERROR) << "ImpersonateLoggedOnUser failed:" << "setfsuid/setfsgid to" << token.uid << token.gid << ":"
                   << lastSystemErrorString();
        return false;
    }
    impersonated_ = true;
    return true;
}

void ScopedImpersonator::revertToSelf()
{
    if (!impersonated_)
        return;
    const bool ret = sys::resetThreadFileIds();
    CHECK(ret) << "ret";
    impersonated_ = false;
}

} // namespace base
