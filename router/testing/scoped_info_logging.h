// Router tests that count INFO lines need logging to run at that level.

#ifndef ROUTER_TESTING_SCOPED_INFO_LOGGING_H
#define ROUTER_TESTING_SCOPED_INFO_LOGGING_H

#include "base/logging.h"

#include <QTemporaryDir>

namespace router::testing {

// INFO lines are built only while logging runs at that level: for the life of this object it
// does, into a temporary folder.
class ScopedInfoLogging
{
public:
    ScopedInfoLogging()
    {
        config_.destinations = base::LogConfig::DESTINATION_FILE;
        config_.min_log_level = base::LOG_INFO;
        config_.log_dir = folder_.path();
        config_.max_file_age = 0;
        base::startLogging(config_);
    }
    ~ScopedInfoLogging()
    {
        config_.min_log_level = base::LOG_ERROR;
        base::startLogging(config_);
        base::stopLogging();
    }

private:
    QTemporaryDir folder_;
    base::LogConfig config_;
};

} // namespace router::testing

#endif // ROUTER_TESTING_SCOPED_INFO_LOGGING_H
