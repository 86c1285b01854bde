// The host service for the service tests: the real host::Service with its log and its settings
// file in folders given on the command line ("--log-dir", "--settings-dir"); the start-up
// report is written first, as the service entry point does.

#include "base/application.h"
#include "base/crypto/scoped_crypto_initializer.h"
#include "base/logging.h"
#include "host/client_session.h"
#include "host/debug_info.h"
#include "host/server/service.h"
#include "host/system_settings.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

// The session of every desktop-view connection: greets the client.
class GreetingSession final : public host::ClientSession
{
public:
    explicit GreetingSession(base::TcpChannel* channel) : host::ClientSession(channel) {}

protected:
    void onStarted() final { sendMessage(QByteArrayLiteral("hello")); }
    void onReceived(const QByteArray&) final {}
};

} // namespace

int main(int argc, char* argv[])
{
    base::Application application(argc, argv);
    base::ScopedCryptoInitializer crypto_initializer;

    QString log_dir;
    QString settings_dir;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i)
    {
        if (args[i] == QLatin1String("--log-dir"))
            log_dir = args[++i];
        else if (args[i] == QLatin1String("--settings-dir"))
            settings_dir = args[++i];
    }

    base::LogConfig config;
    config.destinations = base::LogConfig::DESTINATION_FILE;
    config.min_log_level = base::LOG_INFO;
    config.log_dir = log_dir;
    config.max_file_age = 0;
    base::startLogging(config);

    host::SystemSettings::setDefaultFolderForTesting(settings_dir);
    host::ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_VIEW,
                                    [](base::TcpChannel* channel) -> host::ClientSession* {
                                        return new GreetingSession(channel);
                                    });
    host::printDebugInfo(0);

    int result = 0;
    {
        host::Service service;
        result = service.exec();
    }
    base::stopLogging();
    return result;
}
