// What the tests read of the log: the lines written while a collector exists, and the log file
// of a test program that looks for INFO and WARNING lines in it.

#ifndef BASE_TESTING_FILE_LOG_H
#define BASE_TESTING_FILE_LOG_H

#include "base/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

namespace base::testing {

// Collects the log lines written while it exists (those the current level lets through) and
// passes them on. Log lines come from every thread; the handler and the destructor share one
// lock, so no line is added while the collector goes away. One at a time.
class LogLines
{
public:
    LogLines()
    {
        State& state = this->state();
        QMutexLocker lock(&state.mutex);
        state.lines.clear();
        state.active = true;
        state.previous = qInstallMessageHandler(&LogLines::collect);
    }

    ~LogLines()
    {
        State& state = this->state();
        QMutexLocker lock(&state.mutex);
        qInstallMessageHandler(state.previous);
        state.active = false;
        state.lines.clear();
    }

    bool contains(const QString& text) const { return count(text) > 0; }

    int count(const QString& text) const
    {
        State& state = this->state();
        QMutexLocker lock(&state.mutex);
        int result = 0;
        for (const QString& line : state.lines)
            result += line.contains(text) ? 1 : 0;
        return result;
    }

    // Forgets the lines collected so far.
    void clear()
    {
        State& state = this->state();
        QMutexLocker lock(&state.mutex);
        state.lines.clear();
    }

private:
    struct State
    {
        QMutex mutex;
        bool active = false;
        QStringList lines;
        QtMessageHandler previous = nullptr;
    };

    static State& state()
    {
        static State state;
        return state;
    }

    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        State& state = LogLines::state();
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker lock(&state.mutex);
            if (state.active)
                state.lines.append(message);
            previous = state.previous;
        }
        if (previous)
            previous(type, context, message);
    }

    Q_DISABLE_COPY_MOVE(LogLines)
};

// Logs from INFO up into a temporary folder of its own while it exists, as the service does
// into its log folder; logging stops when it goes. Held for a whole suite by tests that look
// for lines in the log file. One at a time.
class ScopedFileLog
{
public:
    ScopedFileLog()
    {
        base::LogConfig config;
        config.destinations = base::LogConfig::DESTINATION_FILE;
        config.min_log_level = base::LOG_INFO;
        config.log_dir = folder_.path();
        config.max_file_age = 0;
        base::startLogging(config);
    }

    ~ScopedFileLog() { base::stopLogging(); }

    QString folder() const { return folder_.path(); }

    // The text of every log file so far, in the order of their names.
    QByteArray contents() const
    {
        QByteArray text;
        for (const QFileInfo& info : QDir(folder_.path()).entryInfoList(QDir::Files, QDir::Name))
        {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                text += file.readAll();
        }
        return text;
    }

private:
    QTemporaryDir folder_;

    Q_DISABLE_COPY_MOVE(ScopedFileLog)
};

} // namespace base::testing

#endif // BASE_TESTING_FILE_LOG_H
