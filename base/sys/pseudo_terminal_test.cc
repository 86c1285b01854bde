#include "base/sys/pseudo_terminal.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <thread>

#include <unistd.h>

namespace base::sys {
namespace {

// A program on the terminal sees its size, clamped to what a terminal can be, and what it
// writes comes out of the master; once nothing holds the terminal, reading says so.
TEST(PseudoTerminalTest, ProgramSeesTheSizeAndItsOutputComesBack)
{
    struct Case
    {
        uint32_t columns;
        uint32_t rows;
        const char* seen; // What "stty size" prints: rows, then columns.
    } const cases[] = {
        { 132, 43, "43 132" },
        { 0, 100000, "4096 1" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.seen);
        std::unique_ptr<PseudoTerminal> terminal = PseudoTerminal::open(80, 24, ::geteuid());
        ASSERT_TRUE(terminal);
        EXPECT_TRUE(terminal->slaveName().startsWith("/dev/pts/"));
        EXPECT_TRUE(terminal->setSize(c.columns, c.rows));

        bool ended = false;
        EXPECT_TRUE(terminal->read(1024, &ended).isEmpty());
        EXPECT_FALSE(ended);

        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        const PseudoTerminal* shared = terminal.get();
        process.setChildProcessModifier([shared]() {
            if (!shared->attachInChild())
                ::_exit(126);
        });
        process.start("/bin/sh", { "-c", "tty -s && stty size" });
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0);
        terminal->closeSlave();

        // The kernel hands the output over asynchronously: read until the end, 20 s at most.
        QByteArray output;
        for (int i = 0; i < 20000 && !ended; ++i)
        {
            const QByteArray piece = terminal->read(1024, &ended);
            if (piece.isEmpty() && !ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            output += piece;
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(output.trimmed(), QByteArray(c.seen));
    }
}

} // namespace
} // namespace base::sys
