#include "base/sys/shutdown_order.h"

namespace base::sys {

bool setShutdownOrderLast()
{
    return true;
}

} // namespace base::sys
