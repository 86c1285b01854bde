// Test helper: while it exists the log is written at its most detailed level into a file of a
// private folder; stopAndRead() ends the logging and gives what the file holds (each line's
// message quoted). One at a time, on the test's thread.

#ifndef CLIENT_TESTING_INFO_LOG_FILE_H
#define CLIENT_TESTING_INFO_LOG_FILE_H

#include "base/logging.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

namespace client::testing {

class InfoLogFile
{
public:
    InfoLogFile()
    {
        if (!dir_.isValid())
            return;
        base::LogConfig config;
        config.destinations = base::LogConfig::DESTINATION_FILE;
        config.min_log_level = base::LOG_INFO;
        config.log_dir = dir_.path();
        started_ = base::startLogging(config);
    }

    ~InfoLogFile()
    {
        if (started_)
            base::stopLogging();
    }

    bool isStarted() const { return started_; }

    QByteArray stopAndRead()
    {
        if (!started_)
            return QByteArray();
        const QString path = base::logFilePath();
        base::stopLogging();
        started_ = false;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }

private:
    QTemporaryDir dir_;
    bool started_ = false;

    Q_DISABLE_COPY_MOVE(InfoLogFile)
};

} // namespace client::testing

#endif // CLIENT_TESTING_INFO_LOG_FILE_H
