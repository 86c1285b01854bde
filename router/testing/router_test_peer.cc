#include "router/testing/router_test_peer.h"

#include "base/asio_event_dispatcher.h"
#include "base/crypto/key_pair.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user.h"
#include "proto/router_common.pb.h"
#include "router/database_sqlite.h"
#include "router/server.h"
#include "router/settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace router::testing {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done())
    {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

uint16_t freeLoopbackPort()
{
    asio::io_context io_context;
    asio::ip::tcp::acceptor acceptor(
        io_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

TestPeer::TestPeer(base::TcpChannel* channel, uint16_t port)
    : channel_(channel)
{
    channel_->setParent(this);
    connect(channel_, &base::TcpChannel::sig_authenticated, this, [this] {
        authenticated_ = true;
        channel_->resume();
    });
    connect(channel_, &base::TcpChannel::sig_errorOccurred, this,
            [this](base::TcpChannel::ErrorCode) { closed_ = true; });
    connect(channel_, &base::TcpChannel::sig_messageReceived, this,
            [this](uint8_t, const QByteArray& buffer) { messages_.append(buffer); });
    if (port)
        channel_->connectTo(QStringLiteral("127.0.0.1"), port);
    else
        channel_->doAuthentication();
}

TestPeer::~TestPeer() = default;

// static
std::unique_ptr<TestPeer> TestPeer::srp(uint16_t port, const QString& user,
                                        const QString& password, uint32_t session_type)
{
    auto* authenticator = new base::ClientAuthenticator();
    authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
    authenticator->setUserName(user);
    authenticator->setPassword(password);
    authenticator->setSessionType(session_type);
    return std::unique_ptr<TestPeer>(new TestPeer(new base::TcpChannel(authenticator), port));
}

// static
std::unique_ptr<TestPeer> TestPeer::anonymousFrom(const char* source, uint16_t port,
                                                  const QByteArray& public_key,
                                                  uint32_t session_type)
{
    asio::ip::tcp::socket socket(base::AsioEventDispatcher::currentIoContext());
    std::error_code error_code;
    socket.open(asio::ip::tcp::v4(), error_code);
    if (!error_code)
        socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address(source), 0), error_code);
    if (!error_code)
    {
        socket.connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error_code);
    }
    if (error_code)
        return nullptr;

    auto* authenticator = new base::ClientAuthenticator();
    authenticator->setIdentify(proto::key_exchange::IDENTIFY_ANONYMOUS);
    authenticator->setPeerPublicKey(public_key);
    authenticator->setSessionType(session_type);
    return std::unique_ptr<TestPeer>(
        new TestPeer(new base::TcpChannel(std::move(socket), authenticator), 0));
}

// static
std::unique_ptr<TestPeer> TestPeer::anonymous(uint16_t port, const QByteArray& public_key,
                                              uint32_t session_type)
{
    auto* authenticator = new base::ClientAuthenticator();
    authenticator->setIdentify(proto::key_exchange::IDENTIFY_ANONYMOUS);
    authenticator->setPeerPublicKey(public_key);
    authenticator->setSessionType(session_type);
    return std::unique_ptr<TestPeer>(new TestPeer(new base::TcpChannel(authenticator), port));
}

bool TestPeer::waitAuthenticated()
{
    waitUntil([this] { return authenticated_ || closed_; });
    return authenticated_ && !closed_;
}

bool TestPeer::waitClosed(std::chrono::milliseconds timeout)
{
    return waitUntil([this] { return closed_; }, timeout);
}

void TestPeer::send(const google::protobuf::MessageLite& message)
{
    channel_->send(0, QByteArray::fromStdString(message.SerializeAsString()));
}

bool TestPeer::receive(google::protobuf::MessageLite* message, std::chrono::milliseconds timeout)
{
    if (!waitUntil([this] { return !messages_.isEmpty(); }, timeout))
        return false;
    const QByteArray buffer = messages_.takeFirst();
    return message->ParseFromArray(buffer.constData(), static_cast<int>(buffer.size()));
}

bool TestPeer::waitAnswerOrClose()
{
    waitUntil([this] { return !messages_.isEmpty() || closed_; });
    return !messages_.isEmpty();
}

bool TestPeer::receivesNothing(std::chrono::milliseconds wait)
{
    return !waitUntil([this] { return !messages_.isEmpty(); }, wait);
}

RouterFixture::RouterFixture()
{
    const base::KeyPair key_pair = base::KeyPair::create(base::KeyPair::Type::X25519);
    private_key_ = key_pair.privateKey();
    public_key_ = key_pair.publicKey();

    DatabaseSqlite::setDirectoryForTesting(database_dir_.path() + QStringLiteral("/config"));
    std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::create();
    if (!db)
        return;

    base::User admin = base::User::create(kAdminName, kPassword);
    admin.sessions = proto::router::SESSION_TYPE_ADMIN | proto::router::SESSION_TYPE_CLIENT;
    admin.flags = base::User::FLAG_ENABLED;
    db->addUser(admin);

    base::User client = base::User::create(kClientName, kPassword);
    client.sessions = proto::router::SESSION_TYPE_CLIENT;
    client.flags = base::User::FLAG_ENABLED;
    db->addUser(client);
}

RouterFixture::~RouterFixture()
{
    stopRouter();
    DatabaseSqlite::setDirectoryForTesting(QString());
}

bool RouterFixture::isValid() const
{
    return sys_root_.isValid() && database_dir_.isValid() &&
           QFile::exists(DatabaseSqlite::filePath());
}

void RouterFixture::writeSettings(const QJsonObject& extra, bool with_private_key)
{
    Settings settings;
    settings.reset();
    if (with_private_key)
        settings.setPrivateKey(private_key_);
    settings.setPublicKey(public_key_);
    settings.save();

    // Keys that no part of the program writes are edited in the file, as an administrator does.
    QFile file(settings.filePath());
    file.open(QIODevice::ReadOnly);
    QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    file.close();

    port_ = freeLoopbackPort();
    object.insert(QStringLiteral("port"), port_);
    object.insert(QStringLiteral("listen_interface"), QStringLiteral("127.0.0.1"));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());

    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QJsonDocument(object).toJson());
}

Server* RouterFixture::startRouter()
{
    stopRouter();
    server_ = new Server();
    if (!server_->start())
    {
        delete server_;
        server_ = nullptr;
    }
    return server_;
}

void RouterFixture::stopRouter()
{
    delete server_;
    server_ = nullptr;
    // Sessions and channels are deleted later; let that happen before the next step.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::unique_ptr<TestPeer> RouterFixture::connectAdmin()
{
    return TestPeer::srp(port_, kAdminName, kPassword, proto::router::SESSION_TYPE_ADMIN);
}

std::unique_ptr<TestPeer> RouterFixture::connectClient()
{
    return TestPeer::srp(port_, kClientName, kPassword, proto::router::SESSION_TYPE_CLIENT);
}

std::unique_ptr<TestPeer> RouterFixture::connectHost()
{
    return TestPeer::anonymous(port_, public_key_, proto::router::SESSION_TYPE_HOST);
}

std::unique_ptr<TestPeer> RouterFixture::connectRelay()
{
    return TestPeer::anonymous(port_, public_key_, proto::router::SESSION_TYPE_RELAY);
}

std::unique_ptr<TestPeer> RouterFixture::connectRelayFrom(const char* source)
{
    return TestPeer::anonymousFrom(source, port_, public_key_, proto::router::SESSION_TYPE_RELAY);
}

} // namespace router::testing
