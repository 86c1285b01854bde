#include "base/gui/gui_application.h"

#include "base/asio_event_dispatcher.h"
#include "base/crypto/scoped_crypto_initializer.h"
#include "base/logging.h"
#include "base/sys/ipc_socket.h"

#include <QDeadlineTimer>
#include <QEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProxyStyle>
#include <QtEndian>

#include <algorithm>

namespace base {

namespace {

constexpr int32_t kDefaultSmallIconSize = 20;
constexpr int32_t kMinSmallIconSize = 16;
constexpr int32_t kMaxSmallIconSize = 48;

// How long a sender waits to connect to the running instance and for its answer.
constexpr int kConnectTimeoutMs = 500;
constexpr int kReplyTimeoutMs = 3000;

// A message on the instance socket: its size as a big-endian 32-bit number, then its bytes.
constexpr qsizetype kHeaderSize = sizeof(quint32);
constexpr char kReply[] = "OK";

// The application style: the platform's default style with the small icon size of the
// environment. Owned by the application once set.
class CustomStyle : public QProxyStyle
{
public:
    explicit CustomStyle(int32_t small_icon_size)
        : small_icon_size_(small_icon_size)
    {
        // Nothing else to do.
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override
    {
        if (metric == QStyle::PM_SmallIconSize)
            return small_icon_size_;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    const int32_t small_icon_size_;
};

} // namespace

GuiApplication::GuiApplication(int& argc, char* argv[])
    : QApplication(argc, argv),
      io_thread_(Thread::ASIO_DISPATCHER)
{
    LOG(INFO) << "Ctor";

    crypto_initializer_ = std::make_unique<ScopedCryptoInitializer>();
    CHECK(crypto_initializer_->isSucceeded());

    AsioEventDispatcher::setIoThreadLocator(&GuiApplication::ioThread);
    io_thread_.start(QThread::InheritPriority);

    translation_loader_ = std::make_unique<TranslationLoader>();

    // QApplication takes ownership of the style.
    setStyle(new CustomStyle(smallIconSizeFromEnvironment()));
}

GuiApplication::~GuiApplication()
{
    LOG(INFO) << "Dtor";

    // Closed while the folder its name goes through is still held: closing removes the socket.
    delete instance_server_;
    instance_server_ = nullptr;
    instance_address_.reset();

    io_thread_.stop();
    AsioEventDispatcher::setIoThreadLocator(nullptr);

    translation_loader_.reset();
    crypto_initializer_.reset();
}

// static
QThread* GuiApplication::ioThread()
{
    GuiApplication* application = qobject_cast<GuiApplication*>(QCoreApplication::instance());
    if (!application)
    {
        LOG(ERROR) << "Invalid application instance";
        return nullptr;
    }
    return &application->io_thread_;
}

// static
int32_t GuiApplication::smallIconSizeFromEnvironment()
{
    static const char kVariable[] = "KELTO_SMALL_ICON_SIZE";
    if (!qEnvironmentVariableIsSet(kVariable))
        return kDefaultSmallIconSize;

    const int32_t value = qEnvironmentVariable(kVariable).toInt(nullptr, 10);
    return std::clamp(value, kMinSmallIconSize, kMaxSmallIconSize);
}

void GuiApplication::setLocale(const QString& locale)
{
    translation_loader_->installTranslators(locale);
}

bool GuiApplication::hasLocale(const QString& locale) const
{
    return translation_loader_->hasLocale(locale);
}

TranslationLoader::LocaleList GuiApplication::localeList() const
{
    return translation_loader_->localeList();
}

void GuiApplication::setInstanceName(const QString& name)
{
    instance_name_ = name;
}

QString GuiApplication::instanceName() const
{
    return instance_name_.isEmpty() ? applicationName() : instance_name_;
}

bool GuiApplication::isRunning()
{
    if (instance_server_)
        return false;

    const QString name = instanceName();
    // Short whatever the depth of the runtime or temporary folder.
    const QString address = sys::shortLocalServerName(name, &instance_address_);
    if (address.isEmpty())
    {
        LOG(WARNING) << "Failed to start single instance server:" << instance_address_->errorString();
        return false;
    }
    {
        QLocalSocket socket;
        socket.connectToServer(address);
        if (socket.waitForConnected(kConnectTimeoutMs))
        {
            LOG(INFO) << "Another instance is running:" << name;
            return true;
        }
    }

    // Nobody answers: whatever socket file is left belongs to an instance that has gone.
    QLocalServer::removeServer(address);

    auto server = std::make_unique<QLocalServer>(this);
    if (!server->listen(address))
    {
        LOG(WARNING) << "Failed to start single instance server:" << server->errorString();
        return false;
    }

    instance_server_ = server.release();
    connect(instance_server_, &QLocalServer::newConnection, this,
            &GuiApplication::onNewConnection);
    LOG(INFO) << "Single instance server started:" << name;
    return false;
}

bool GuiApplication::sendMessage(const QByteArray& message)
{
    if (message.size() > kMaxMessageSize)
    {
        LOG(ERROR) << "Message too large:" << message.size();
        return false;
    }

    std::unique_ptr<sys::LocalSocketAddress> holder;
    const QString address = sys::shortLocalServerName(instanceName(), &holder);
    if (address.isEmpty())
    {
        LOG(ERROR) << "Unable to connect to the running instance:" << holder->errorString();
        return false;
    }

    QLocalSocket socket;
    socket.connectToServer(address);
    if (!socket.waitForConnected(kConnectTimeoutMs))
    {
        LOG(ERROR) << "Unable to connect to the running instance:" << socket.errorString();
        return false;
    }

    QByteArray buffer(kHeaderSize, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(message.size()), buffer.data());
    buffer.append(message);

    socket.write(buffer);

    const QDeadlineTimer deadline(kReplyTimeoutMs);
    while (socket.bytesToWrite() > 0)
    {
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        {
            LOG(ERROR) << "Unable to send message:" << socket.errorString();
            return false;
        }
    }

    const qsizetype reply_size = sizeof(kReply) - 1;
    QByteArray reply;
    while (reply.size() < reply_size)
    {
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
        {
            LOG(ERROR) << "No reply from the running instance:" << socket.errorString();
            return false;
        }
        reply.append(socket.read(reply_size - reply.size()));
    }

    if (reply != kReply)
    {
        LOG(ERROR) << "Unexpected reply from the running instance";
        return false;
    }
    return true;
}

void GuiApplication::onNewConnection()
{
    while (QLocalSocket* socket = instance_server_->nextPendingConnection())
    {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);

        // One message per connection; the sender closes the connection after the reply.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer]()
        {
            if (buffer->size() >= kHeaderSize &&
                buffer->size() == kHeaderSize + qFromBigEndian<quint32>(buffer->constData()))
            {
                // The message is complete; anything after it is not ours to read.
                socket->readAll();
                return;
            }

            buffer->append(socket->readAll());
            if (buffer->size() < kHeaderSize)
                return;

            const quint32 size = qFromBigEndian<quint32>(buffer->constData());
            const qsizetype total = kHeaderSize + static_cast<qsizetype>(size);
            if (size > static_cast<quint32>(kMaxMessageSize) || buffer->size() > total)
            {
                LOG(WARNING) << "Invalid message on the instance socket (size:" << size << ")";
                socket->abort();
                return;
            }
            if (buffer->size() < total)
                return;

            socket->write(kReply, sizeof(kReply) - 1);
            socket->flush();
            Q_EMIT sig_messageReceived(buffer->mid(kHeaderSize));
        });
    }
}

bool GuiApplication::event(QEvent* event)
{
    if (event->type() == QEvent::ApplicationPaletteChange)
        Q_EMIT sig_themeChanged();
    return QApplication::event(event);
}

} // namespace base
