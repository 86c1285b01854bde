#include "base/win/sleep_blocker.h"

#include "base/logging.h"
#include "base/sys/power_actions.h"

namespace base {

SleepBlocker::SleepBlocker()
{
    LOG(INFO) << "Ctor";
    request_ = std::make_unique<sys::DisplayKeepAwake>(QStringLiteral("Kelto session is active"));
    if (!request_->isValid())
    {
        LOG(ERROR) << "PowerCreateRequest failed:"
                   << "the display cannot be kept awake (no X display, no screen-saver extension, or no"
                   << "emulated request file)";
        request_.reset();
    }
}

SleepBlocker::~SleepBlocker()
{
    LOG(INFO) << "Dtor";
    if (!request_)
        LOG(ERROR) << "Invalid handle for power request";
}

bool SleepBlocker::isValid() const
{
    return request_ != nullptr;
}

} // namespace base
