#include "base/testing/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace base::testing {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done())
    {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

} // namespace base::testing
