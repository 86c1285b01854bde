#include "base/peer/authenticator.h"

#include "base/crypto/generic_hash.h"
#include "base/logging.h"
#include "base/proto_helpers.h"
#include "base/sequence_checker.h"
#include "base/win/windows_version.h"

#include <QSysInfo>
#include <QThread>

namespace base {

namespace {

// The enums go into Qt's type registry at program start under their qualified names, so that
// queued signals and lookups by name find them before any object of the class exists.
void registerAuthenticatorMetaTypes()
{
    qRegisterMetaType<Authenticator::State>();
    qRegisterMetaType<Authenticator::ErrorCode>();
}
Q_CONSTRUCTOR_FUNCTION(registerAuthenticatorMetaTypes)

} // namespace

const QVersionNumber Authenticator::kOwnVersion(3, 0, 0);
const QVersionNumber Authenticator::kVersion2_7_0(2, 7, 0);
const QVersionNumber Authenticator::kVersion2_6_0(2, 6, 0);

Authenticator::Authenticator(QObject* parent)
    : QObject(parent),
      timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    timer_->setInterval(kTimeout);

    connect(timer_, &QTimer::timeout, this, [this]()
    {
        finish(FROM_HERE, ErrorCode::UNKNOWN_ERROR);
    });
}

Authenticator::~Authenticator() = default;

void Authenticator::start()
{
    DCHECK_ON_OWN_THREAD(this);
    if (state_ != State::STOPPED)
    {
        LOG_UNLESS(quiet_, ERROR) << "Trying to start an already running authenticator";
        return;
    }

    state_ = State::PENDING;

    if (timer_)
        timer_->start();

    if (!onStarted())
        LOG_UNLESS(quiet_, ERROR) << "Unable to start authentication";
    else
        LOG_UNLESS(quiet_, INFO) << "Authentication started";
}

void Authenticator::setTimeoutForTesting(std::chrono::milliseconds timeout)
{
    DCHECK_ON_OWN_THREAD(this);
    if (timer_)
        timer_->setInterval(timeout);
}

void Authenticator::onIncomingMessage(const QByteArray& data)
{
    DCHECK_ON_OWN_THREAD(this);
    if (state_ == State::PENDING)
        onReceived(data);

    if (!incoming_held_)
        Q_EMIT sig_incomingMessageProcessed();
}

void Authenticator::releaseIncoming()
{
    if (!incoming_held_)
        return;
    incoming_held_ = false;
    Q_EMIT sig_incomingMessageProcessed();
}

void Authenticator::onMessageWritten()
{
    DCHECK_ON_OWN_THREAD(this);
    if (state_ == State::PENDING)
        onWritten();
}

void Authenticator::finish(const SourceLocation& location, ErrorCode error_code)
{
    // A finished exchange stays finished: the first result is the one the channel acts on.
    if (state_ != State::PENDING)
        return;

    if (timer_)
        timer_->stop();

    state_ = (error_code == ErrorCode::SUCCESS) ? State::SUCCESS : State::FAILED;

    LOG_UNLESS(quiet_, INFO) << "Authenticator finished with code:" << error_code << "(" << location << ")";
    Q_EMIT sig_finished(error_code);
}

void Authenticator::setPeerVersion(const proto::peer::Version& version)
{
    QVersionNumber new_version(static_cast<int>(version.major()), static_cast<int>(version.minor()),
                               static_cast<int>(version.patch()));
    LOG_UNLESS(quiet_, INFO) << "Version changed from" << peer_version_ << "to" << new_version;
    peer_version_ = new_version;
    peer_full_version_ = QVersionNumber({ static_cast<int>(version.major()), static_cast<int>(version.minor()),
                                          static_cast<int>(version.patch()), static_cast<int>(version.revision()) });
}

bool Authenticator::checkHelloVersion(const char* log_text, bool has_version,
                                      const proto::peer::Version& version)
{
    if (!has_version)
        return true;

    LOG_UNLESS(quiet_, INFO) << log_text;
    setPeerVersion(version);

    if (peer_version_ < kVersion2_7_0)
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return false;
    }

    return true;
}

bool Authenticator::checkLateVersion(const proto::peer::Version& version)
{
    if (!peer_version_.isNull())
        return true;

    setPeerVersion(version);

    if (peer_version_ >= kVersion2_7_0)
    {
        finish(FROM_HERE, ErrorCode::PROTOCOL_ERROR);
        return false;
    }

    if (peer_version_ < kVersion2_6_0)
    {
        finish(FROM_HERE, ErrorCode::VERSION_ERROR);
        return false;
    }

    return true;
}

void Authenticator::sendMessage(const char* name, const google::protobuf::MessageLite& message)
{
    const QByteArray buffer = protoToBytes(message);

    LOG_UNLESS(quiet_, INFO) << "Sending:" << name << "(" << buffer.size() << ")";
    Q_EMIT sig_outgoingMessage(buffer);
}

// static
const char* Authenticator::encryptionName(proto::key_exchange::Encryption encryption)
{
    switch (encryption)
    {
        case proto::key_exchange::ENCRYPTION_UNKNOWN:
            return "ENCRYPTION_UNKNOWN";
        case proto::key_exchange::ENCRYPTION_CHACHA20_POLY1305:
            return "ENCRYPTION_CHACHA20_POLY1305";
        case proto::key_exchange::ENCRYPTION_AES256_GCM:
            return "ENCRYPTION_AES256_GCM";
        default:
            return "proto::key_exchange::Encryption(UNKNOWN)";
    }
}

// static
void Authenticator::fillOwnVersion(proto::peer::Version* version)
{
    version->set_major(static_cast<uint32_t>(kOwnVersion.majorVersion()));
    version->set_minor(static_cast<uint32_t>(kOwnVersion.minorVersion()));
    version->set_patch(static_cast<uint32_t>(kOwnVersion.microVersion()));
    version->set_revision(kOwnRevision);
}

// static
Authenticator::HostDescription Authenticator::hostDescription()
{
    HostDescription description;
    description.cpu_cores = static_cast<uint32_t>(std::max(QThread::idealThreadCount(), 1));
    description.os_name = operatingSystemName().toStdString();
    description.computer_name = computerName().toStdString();
    description.arch = QSysInfo::buildCpuArchitecture().toStdString();
    return description;
}

// static
QByteArray Authenticator::deriveSessionKey(const QByteArray& previous_key, const QByteArray& secret)
{
    GenericHash hash(GenericHash::BLAKE2s256);
    hash.addData(previous_key);
    hash.addData(secret);
    return hash.result();
}

} // namespace base
