// A private OpenSSH server on 127.0.0.1 for benchmarks that compare Kelto with ssh: a free
// port, a scratch host key and user key in a temporary folder, logins with that key only, as
// the user running the benchmark. When sshd is missing and the benchmark runs as root, the
// OpenSSH packages are installed with apt-get first; the product itself never needs them.
// The ssh and scp commands it builds trust the scratch host key and read no user
// configuration.

#ifndef BENCH_PRIVATE_SSHD_H
#define BENCH_PRIVATE_SSHD_H

#include "bench/bench_worker.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

class PrivateSshd
{
public:
    static constexpr char kSshd[] = "/usr/sbin/sshd";
    static constexpr char kSsh[] = "/usr/bin/ssh";
    static constexpr char kScp[] = "/usr/bin/scp";
    static constexpr char kSftp[] = "/usr/bin/sftp";

    PrivateSshd()
    {
        if (!installed() && geteuid() == 0)
        {
            std::fprintf(stderr, "Installing openssh-server and openssh-client for the baseline\n");
            QProcess apt;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
            apt.setProcessEnvironment(environment);
            apt.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            apt.start(QStringLiteral("apt-get"), { QStringLiteral("install"), QStringLiteral("-y"),
                                                   QStringLiteral("openssh-server"),
                                                   QStringLiteral("openssh-client") });
            apt.waitForFinished(600000);
        }
        if (!installed() || !dir_.isValid())
        {
            std::fprintf(stderr, "No OpenSSH server: the ssh baseline is left out\n");
            return;
        }
        // As root sshd wants its (empty) privilege separation folder.
        if (geteuid() == 0)
            ::mkdir("/run/sshd", 0755);

        const QString path = dir_.path();
        if (!keygen(path + QStringLiteral("/host_key")) || !keygen(path + QStringLiteral("/user_key")))
            return;
        QFile::copy(path + QStringLiteral("/user_key.pub"), path + QStringLiteral("/authorized_keys"));

        if (const passwd* pw = getpwuid(geteuid()))
            user_ = QString::fromLocal8Bit(pw->pw_name);
        port_ = freePort();

        QFile config(path + QStringLiteral("/sshd_config"));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QStringLiteral(
            "Port %1\nListenAddress 127.0.0.1\nHostKey %2/host_key\nAuthorizedKeysFile %2/authorized_keys\n"
            "PidFile none\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
            "AllowTcpForwarding yes\nSubsystem sftp internal-sftp\nLogLevel ERROR\n")
                         .arg(port_).arg(path).toUtf8());
        config.close();

        QFile known_hosts(path + QStringLiteral("/known_hosts"));
        QFile host_pub(path + QStringLiteral("/host_key.pub"));
        if (!known_hosts.open(QIODevice::WriteOnly) || !host_pub.open(QIODevice::ReadOnly))
            return;
        known_hosts.write(QStringLiteral("[127.0.0.1]:%1 ").arg(port_).toUtf8() + host_pub.readAll());
        known_hosts.close();

        sshd_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sshd_.start(QString::fromLatin1(kSshd),
                    { QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config.fileName() });
        if (!sshd_.waitForStarted(10000))
            return;
        // Ready once a login works.
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            QProcess probe;
            probe.start(QString::fromLatin1(kSsh), sshArguments({ QStringLiteral("true") }));
            if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
                probe.exitCode() == 0)
            {
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::fprintf(stderr, "The private sshd does not take logins: the ssh baseline is left out\n");
    }

    ~PrivateSshd()
    {
        if (sshd_.state() != QProcess::NotRunning)
        {
            sshd_.terminate();
            if (!sshd_.waitForFinished(5000))
                sshd_.kill();
            sshd_.waitForFinished(5000);
        }
    }

    bool isReady() const { return ready_; }

    // Starts `ssh -N -L local_port:127.0.0.1:target_port`; null when the forwarding does not
    // listen within 10 s. The process ends with the returned object.
    std::unique_ptr<QProcess> forward(uint16_t local_port, uint16_t target_port) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments = sshArguments({});
        arguments.prepend(QStringLiteral("ExitOnForwardFailure=yes"));
        arguments.prepend(QStringLiteral("-o"));
        arguments.prepend(QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(local_port).arg(target_port));
        arguments.prepend(QStringLiteral("-L"));
        arguments.prepend(QStringLiteral("-N"));
        process->start(QString::fromLatin1(kSsh), arguments);
        if (!process->waitForStarted(10000))
            return nullptr;
        // Listening when the port can no longer be bound (a probe connection would use up the
        // target's one connection).
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            asio::io_context io_context;
            asio::ip::tcp::acceptor acceptor(io_context);
            std::error_code error;
            acceptor.open(asio::ip::tcp::v4(), error);
            acceptor.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), local_port), error);
            if (error == asio::error::address_in_use)
                return process;
            acceptor.close(error);
            if (process->state() == QProcess::NotRunning)
                return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return nullptr;
    }

    // Copies |from| to |to| with scp (folders with all they hold when |recursive|); a path on
    // the server is written "remote:<path>". True when scp reports success.
    bool scp(const QString& from, const QString& to, bool recursive = false) const
    {
        const QString remote = QStringLiteral("%1@127.0.0.1:").arg(user_);
        auto map = [&remote](const QString& path) {
            return path.startsWith(QStringLiteral("remote:")) ? remote + path.mid(7) : path;
        };
        QStringList arguments = commonOptions();
        arguments << QStringLiteral("-q") << QStringLiteral("-P") << QString::number(port_);
        if (recursive)
            arguments << QStringLiteral("-r");
        arguments << map(from) << map(to);
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QString::fromLatin1(kScp), arguments);
        return process.waitForFinished(3600000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    // Runs |commands| (one sftp command a line, e.g. "put -r a b") in one sftp session; true
    // when every command succeeded.
    bool sftp(const QString& commands) const
    {
        QStringList arguments = commonOptions();
        arguments << QStringLiteral("-q") << QStringLiteral("-P") << QString::number(port_)
                  << QStringLiteral("-b") << QStringLiteral("-") << QStringLiteral("%1@127.0.0.1").arg(user_);
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Its echo of each command is not wanted.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QString::fromLatin1(kSftp), arguments);
        if (!process.waitForStarted(10000))
            return false;
        process.write(commands.toUtf8() + '\n');
        process.closeWriteChannel();
        return process.waitForFinished(3600000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

private:
    static bool installed()
    {
        return QFile::exists(QString::fromLatin1(kSshd)) && QFile::exists(QString::fromLatin1(kSsh)) &&
               QFile::exists(QString::fromLatin1(kScp)) && QFile::exists(QString::fromLatin1(kSftp));
    }

    static bool keygen(const QString& file)
    {
        QProcess process;
        process.start(QStringLiteral("ssh-keygen"), { QStringLiteral("-q"), QStringLiteral("-t"),
                                                      QStringLiteral("ed25519"), QStringLiteral("-N"),
                                                      QString(), QStringLiteral("-f"), file });
        return process.waitForFinished(30000) && process.exitCode() == 0;
    }

    QStringList commonOptions() const
    {
        const QString path = dir_.path();
        return { QStringLiteral("-F"), QStringLiteral("/dev/null"),
                 QStringLiteral("-i"), path + QStringLiteral("/user_key"),
                 QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=%1/known_hosts").arg(path),
                 QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"),
                 QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                 QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes") };
    }

    QStringList sshArguments(const QStringList& command) const
    {
        QStringList arguments = commonOptions();
        arguments << QStringLiteral("-p") << QString::number(port_)
                  << QStringLiteral("%1@127.0.0.1").arg(user_) << command;
        return arguments;
    }

    QTemporaryDir dir_;
    QProcess sshd_;
    QString user_;
    uint16_t port_ = 0;
    bool ready_ = false;
};

} // namespace bench

#endif // BENCH_PRIVATE_SSHD_H
