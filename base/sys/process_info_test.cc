#include "base/sys/process_info.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include <unistd.h>

namespace base::sys {
namespace {

TEST(ProcessInfoTest, ExecutableAndThreadIds)
{
    EXPECT_EQ(QFileInfo(executablePath()).fileName(), QStringLiteral("base_sys_tests"));
    EXPECT_TRUE(QFileInfo(executablePath()).isAbsolute());

    // The main thread's id is the process id; another thread has its own.
    EXPECT_EQ(threadId(), static_cast<uint64_t>(getpid()));
    uint64_t other = 0;
    std::thread([&other]() { other = threadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, threadId());
}

// Small numbers mean different things as errno values and as the layer's Windows-style codes.
TEST(ProcessInfoTest, ErrorTextsKeepTheirNumberingsApart)
{
    struct Case
    {
        int value;
        bool windows_code_known;
        bool errno_known;
    } const cases[] = {
        { ERROR_CODE_ACCESS_DENIED, true, true },   // EIO as errno.
        { ERROR_CODE_FILE_NOT_FOUND, true, true },  // ENOENT as errno.
        { EACCES, false, true },                    // No Windows-style code 13 in the layer.
        { static_cast<int>(ERROR_CODE_SERVICE_DOES_NOT_EXIST), true, false },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        bool known = !c.windows_code_known;
        const QString windows_text = errorText(static_cast<uint32_t>(c.value), &known);
        EXPECT_EQ(known, c.windows_code_known);
        known = !c.errno_known;
        const QString errno_text = errnoText(c.value, &known);
        EXPECT_EQ(known, c.errno_known);
        if (c.windows_code_known && c.errno_known)
            EXPECT_NE(windows_text, errno_text);
    }

    EXPECT_EQ(errnoText(EIO, nullptr), QStringLiteral("Input/output error"));
    EXPECT_EQ(errorText(ERROR_CODE_ACCESS_DENIED, nullptr), QStringLiteral("Access is denied."));
}

} // namespace
} // namespace base::sys
