#include "base/win/wts_session_list.h"

namespace base {

WtsSessionList::WtsSessionList()
    : sessions_(sys::Sessions::create()->enumerate())
{
}

WtsSessionList::~WtsSessionList() = default;

} // namespace base
