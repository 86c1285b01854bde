#include "base/crypto/scoped_log_capture.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace base {
namespace {

// Other threads keep logging while the test thread creates and destroys captures; a line that
// is being captured when its capture goes away must not reach freed memory.
TEST(ScopedLogCaptureTest, CapturesComeAndGoWhileOtherThreadsLog)
{
    std::atomic<bool> stop{ false };
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i)
    {
        writers.emplace_back([&stop] {
            for (int n = 0; n < 200000 && !stop; ++n)
                qCritical("writer line %d", n);
        });
    }

    for (int round = 0; round < 2000; ++round)
    {
        auto capture = std::make_unique<ScopedLogCapture>();
        qCritical("round %d", round);
        EXPECT_TRUE(capture->contains(QStringLiteral("round %1").arg(round)));
    }

    stop = true;
    for (std::thread& writer : writers)
        writer.join();
}

} // namespace
} // namespace base
