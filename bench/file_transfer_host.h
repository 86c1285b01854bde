// The host end the file benchmarks copy through: the host server on 127.0.0.1 with the file agent
// it starts for each file-transfer connection (the benchmark program itself, started with
// "--file-transfer"), in an emulated console session of the user running the benchmark.

#ifndef BENCH_FILE_TRANSFER_HOST_H
#define BENCH_FILE_TRANSFER_HOST_H

#include "base/asio_event_dispatcher.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/identity.h"
#include "base/sys/scoped_sys_root.h"
#include "bench/bench_worker.h"
#include "host/file_transfer/client_session_file_transfer.h"
#include "host/file_transfer/file_agent.h"
#include "host/server/server.h"
#include "host/system_settings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>

namespace bench {

// Runs the file agent when the host started this program as one: call first in main(). Returns
// the agent's exit code, or -1 when the program was started as the benchmark.
inline int runFileAgentIfAsked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (QByteArray(argv[i]) != "--file-transfer")
            continue;
        QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
        QCoreApplication application(argc, argv);
        const QStringList arguments = QCoreApplication::arguments();
        const qsizetype index = arguments.indexOf(QStringLiteral("--channel_id"));
        if (index < 0 || index + 1 >= arguments.size())
            return 2;
        return host::runFileAgent(arguments[index + 1]);
    }
    return -1;
}

// The server with one account allowed |sessions| (bits of proto::peer::SessionType), on a free
// port, its settings and system root in temporary folders. Creators of other session types are
// registered by the caller before it is made.
class FileTransferHost
{
public:
    FileTransferHost(const QString& user_name, const QString& password, uint32_t sessions)
    {
        if (!sys_root_.isValid() || !settings_dir_.isValid())
            return;
        host::SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        host::ClientSessionFileTransfer::setExecutableForTesting(
            QCoreApplication::applicationFilePath());
        base::sys::EmulatedSessions().add(base::sys::userNameOf(base::sys::effectiveUserId()),
                                          QStringLiteral(":0"), false);
        host::registerFileTransferClientSessions();

        base::UserList users;
        base::User user = base::User::create(user_name, password);
        user.sessions = sessions;
        user.flags = base::User::FLAG_ENABLED;
        users.add(user);
        port_ = freePort();
        {
            host::SystemSettings settings;
            settings.setTcpPort(port_);
            // The host would look for updates after five minutes; a bench reaches nothing beyond 127.0.0.1.
            settings.setAutoUpdateEnabled(false);
            settings.setUserList(users);
            settings.setOneTimePasswordExpire(std::chrono::milliseconds(0));
            settings.setConnectConfirmationEnabled(false);
            settings.save();
        }
        worker_.run([this] {
            server_ = new host::Server();
            server_->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
            server_->start();
        });
    }

    ~FileTransferHost()
    {
        worker_.run([this] { delete server_; });
        host::ClientSessionFileTransfer::setExecutableForTesting(QString());
        host::SystemSettings::setDefaultFolderForTesting(QString());
    }

    // 0 when the server could not be set up.
    uint16_t port() const { return server_ ? port_ : 0; }

private:
    base::sys::ScopedSysRoot sys_root_;
    QTemporaryDir settings_dir_;
    Worker worker_;
    host::Server* server_ = nullptr;
    uint16_t port_ = 0;

    Q_DISABLE_COPY_MOVE(FileTransferHost)
};

} // namespace bench

#endif // BENCH_FILE_TRANSFER_HOST_H
