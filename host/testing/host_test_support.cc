#include "host/testing/host_test_support.h"

#include "base/crypto/scoped_crypto_initializer.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/client_authenticator.h"
#include "base/proto_helpers.h"
#include "base/testing/test_support.h"
#include "proto/port_forwarding.pb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QJsonDocument>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace host::testing {

namespace {

class CryptoEnvironment final : public ::testing::Environment
{
public:
    void SetUp() final
    {
        initializer_ = std::make_unique<base::ScopedCryptoInitializer>();
        ASSERT_TRUE(initializer_->isSucceeded());
    }
    void TearDown() final { initializer_.reset(); }

private:
    std::unique_ptr<base::ScopedCryptoInitializer> initializer_;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CryptoEnvironment());

} // namespace

void EchoSession::onStarted()
{
    sendMessage(QByteArrayLiteral("hello"));
}

void EchoSession::onReceived(const QByteArray& buffer)
{
    sendMessage(QByteArrayLiteral("echo:") + buffer);
}

void registerEchoSessions()
{
    for (proto::peer::SessionType type :
         { proto::peer::SESSION_TYPE_DESKTOP_MANAGE, proto::peer::SESSION_TYPE_DESKTOP_VIEW,
           proto::peer::SESSION_TYPE_FILE_TRANSFER, proto::peer::SESSION_TYPE_SYSTEM_INFO,
           proto::peer::SESSION_TYPE_TEXT_CHAT, proto::peer::SESSION_TYPE_PORT_FORWARDING,
           proto::peer::SESSION_TYPE_SHELL })
    {
        ClientSession::setCreator(type, [](base::TcpChannel* channel) -> ClientSession* {
            return new EchoSession(channel);
        });
    }
}

struct TestClient::State
{
    std::atomic<int> authenticated{ 0 };
    std::atomic<int> nobody_logged_on{ 0 };
    std::atomic<int> failed{ 0 };
    std::atomic<base::TcpChannel::ErrorCode> error{ base::TcpChannel::ErrorCode::SUCCESS };
    mutable QMutex mutex;
    QList<QByteArray> messages;
};

TestClient::TestClient(uint16_t port, const QString& user_name, const QString& password,
                       uint32_t session_type)
    : state_(std::make_shared<State>()),
      thread_(std::make_unique<base::testing::WorkerThread>())
{
    thread_->run([&]() {
        auto* authenticator = new base::ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
        authenticator->setUserName(user_name);
        authenticator->setPassword(password);
        authenticator->setSessionType(session_type);
        channel_ = new base::TcpChannel(authenticator);
        base::TcpChannel* channel = channel_;
        std::shared_ptr<State> state = state_;
        QObject::connect(channel, &base::TcpChannel::sig_authenticated, channel, [state, channel]() {
            channel->resume();
            state->nobody_logged_on = channel->peerHasNobodyLoggedOn() ? 1 : 0;
            state->authenticated = 1;
        });
        QObject::connect(channel, &base::TcpChannel::sig_errorOccurred, channel,
                         [state](base::TcpChannel::ErrorCode code) {
                             state->error = code;
                             state->failed = 1;
                         });
        QObject::connect(channel, &base::TcpChannel::sig_messageReceived, channel,
                         [state](uint8_t, const QByteArray& buffer) {
                             QMutexLocker lock(&state->mutex);
                             state->messages.append(buffer);
                         });
        channel->connectTo(QStringLiteral("127.0.0.1"), port);
    });
}

TestClient::~TestClient()
{
    thread_->run([this]() { delete channel_; });
}

bool TestClient::waitForAuthentication(std::chrono::milliseconds timeout)
{
    base::testing::waitUntil([this]() { return state_->authenticated || state_->failed; }, timeout);
    // A host that closes the connection right after the login (a locked session refusing a
    // chat) has still let the client log in: on a loaded machine both are seen at once.
    return state_->authenticated != 0;
}

bool TestClient::waitForError(std::chrono::milliseconds timeout)
{
    return base::testing::waitUntil([this]() { return state_->failed != 0; }, timeout);
}

bool TestClient::waitForMessages(int count, std::chrono::milliseconds timeout)
{
    return base::testing::waitUntil([this, count]() { return messages().size() >= count; }, timeout);
}

void TestClient::send(const QByteArray& buffer, uint8_t channel_id)
{
    thread_->run([this, buffer, channel_id]() { channel_->send(channel_id, buffer); });
}

void TestClient::setPaused(bool paused)
{
    thread_->run([this, paused]() {
        if (paused)
            channel_->pause();
        else
            channel_->resume();
    });
}

void TestClient::closeAfterWrites()
{
    thread_->run([this]() { channel_->closeAfterWrites(); });
}

QList<QByteArray> TestClient::messages() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->messages;
}

base::TcpChannel::ErrorCode TestClient::error() const
{
    return state_->error;
}

bool TestClient::isAuthenticated() const
{
    return state_->authenticated != 0;
}

bool TestClient::hostSaysNobodyLoggedOn() const
{
    return state_->nobody_logged_on != 0;
}

ConnectResult connectToHost(uint16_t port, const QString& user_name, const QString& password,
                            uint32_t session_type, std::chrono::milliseconds timeout)
{
    TestClient client(port, user_name, password, session_type);
    ConnectResult result;
    if (client.waitForAuthentication(timeout))
    {
        result.authenticated = true;
        if (client.waitForMessages(1, timeout))
            result.greeting = client.messages().first();
    }
    result.error = client.error();
    return result;
}

QList<QByteArray> procList(int64_t pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> items = file.readAll().split('\0');
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    return items;
}

int64_t procUid(int64_t pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
    {
        if (line.startsWith("Uid:"))
            return line.mid(4).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

QList<int64_t> processesOf(const QString& program, const QByteArray& argument, uint32_t uid)
{
    QList<int64_t> result;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    {
        bool ok = false;
        const int64_t pid = entry.toLongLong(&ok);
        if (!ok || QFileInfo(QStringLiteral("/proc/") + entry).ownerId() != uid)
            continue;
        const QList<QByteArray> command = procList(pid, "cmdline");
        if (command.size() >= 2 && command[0] == QFile::encodeName(program) && command[1] == argument)
            result.append(pid);
    }
    return result;
}

void endProcess(QProcess& process, std::chrono::milliseconds grace)
{
    process.terminate();
    if (!process.waitForFinished(static_cast<int>(grace.count())))
        process.kill();
    process.waitForFinished(5000);
}

uint16_t freeLocalPort()
{
    return base::testing::freeListenPorts();
}

bool writeJsonAtomically(const QString& path, const QJsonObject& object)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(object).toJson());
    return file.commit();
}

bool turnOffUpdateChecks(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QJsonObject general = root.value(QStringLiteral("general")).toObject();
    QJsonObject update = general.value(QStringLiteral("update")).toObject();
    update.insert(QStringLiteral("check_updates"), false);
    update.insert(QStringLiteral("auto_update"), false);
    general.insert(QStringLiteral("update"), update);
    root.insert(QStringLiteral("general"), general);
    return writeJsonAtomically(path, root);
}

bool writeFileInPlace(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(data) == data.size();
}

QByteArray portForwardingRequest(const std::string& host, uint32_t port)
{
    proto::port_forwarding::ClientToHost message;
    message.mutable_request()->set_remote_host(host);
    message.mutable_request()->set_remote_port(port);
    return base::protoToBytes(message);
}

QByteArray portForwardingStart()
{
    proto::port_forwarding::ClientToHost message;
    message.mutable_start()->set_dummy(1);
    return base::protoToBytes(message);
}

QByteArray portForwardingData(const QByteArray& data)
{
    proto::port_forwarding::ClientToHost message;
    message.mutable_data()->set_data(data.constData(), static_cast<size_t>(data.size()));
    return base::protoToBytes(message);
}

} // namespace host::testing
