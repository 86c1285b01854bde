// The host side of the desktop window's end-to-end test and benchmark, in a process of its own
// on the same X display: by default the scripted desktop host built beside the tests; the
// program named by $KELTO_DESKTOP_HOST_PROGRAM replaces it (same command line and output
// lines), which is how a real host is swapped in. Every wait is bounded.

#ifndef CLIENT_TESTING_DESKTOP_HOST_PROCESS_H
#define CLIENT_TESTING_DESKTOP_HOST_PROCESS_H

#include <QByteArray>
#include <QByteArrayList>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

#include <functional>

namespace client::testing {

class DesktopHostProcess
{
public:
    // |default_program|: the scripted host's path.
    DesktopHostProcess(const QString& default_program, const QStringList& arguments)
    {
        QString program = qEnvironmentVariable("KELTO_DESKTOP_HOST_PROGRAM");
        if (program.isEmpty())
            program = default_program;

        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        if (!process_.waitForStarted(10000))
            return;

        const QByteArray port_line = waitForLine(
            [](const QByteArray& line) { return line.startsWith("PORT "); }, 20000);
        port_ = port_line.mid(5).trimmed().toUShort();
    }

    ~DesktopHostProcess()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000))
        {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // 0 when the host did not come up.
    uint16_t port() const { return port_; }

    // Sends |line| (without its end) to the host's standard input.
    void send(const QByteArray& line)
    {
        process_.write(line + '\n');
        process_.waitForBytesWritten(5000);
    }

    // Lines read so far (without the line end).
    const QByteArrayList& lines() { readLines(); return lines_; }

    // The first line from |from| on that matches; empty after |timeout_ms| without one.
    // |from| is updated to the index after the match.
    QByteArray waitForLine(const std::function<bool(const QByteArray&)>& match, int timeout_ms,
                           int* from = nullptr)
    {
        int start = from ? *from : 0;
        QDeadlineTimer deadline(timeout_ms);
        for (;;)
        {
            readLines();
            for (int i = start; i < lines_.size(); ++i)
            {
                if (match(lines_[i]))
                {
                    if (from)
                        *from = i + 1;
                    return lines_[i];
                }
            }
            start = lines_.size();
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
                return QByteArray();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            process_.waitForReadyRead(5);
        }
    }

private:
    void readLines()
    {
        while (process_.canReadLine())
            lines_.append(process_.readLine().trimmed());
    }

    QProcess process_;
    QByteArrayList lines_;
    uint16_t port_ = 0;
};

} // namespace client::testing

#endif // CLIENT_TESTING_DESKTOP_HOST_PROCESS_H
