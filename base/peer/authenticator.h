// Common part of the two ends of the key exchange that opens every TCP channel: the state, the
// 60-second limit, the signals towards the channel and the results the channel reads.
//
// The channel owns one authenticator until the exchange ends. It invokes start() (queued),
// hands every incoming handshake message to onIncomingMessage() and reports each written one
// with onMessageWritten(); it sends what sig_outgoingMessage carries, and at each sig_keyChanged
// builds a new encryptor from (sessionKey, encryptIv) and a new decryptor from (sessionKey,
// decryptIv) with encryption() before it sends or reads the next message. After sig_finished
// it reads the results and deletes the authenticator.
//
// Threading: lives on its channel's thread; every call and every signal stays on that thread.
// Incoming messages are untrusted: each is parsed and checked by the subclass before use.

#ifndef BASE_PEER_AUTHENTICATOR_H
#define BASE_PEER_AUTHENTICATOR_H

#include "base/source_location.h"
#include "proto/key_exchange.pb.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVersionNumber>

#include <chrono>
#include <cstdint>
#include <string>

namespace base {

class Authenticator : public QObject
{
    Q_OBJECT

public:
    explicit Authenticator(QObject* parent = nullptr);
    ~Authenticator() override;

    enum class State
    {
        STOPPED = 0,
        PENDING = 1,
        FAILED = 2,
        SUCCESS = 3
    };
    Q_ENUM(State)

    enum class ErrorCode
    {
        SUCCESS = 0,
        UNKNOWN_ERROR = 1,
        PROTOCOL_ERROR = 2,
        VERSION_ERROR = 3,
        ACCESS_DENIED = 4,
        SESSION_DENIED = 5
    };
    Q_ENUM(ErrorCode)

    // The version both ends announce.
    static const QVersionNumber kOwnVersion;
    static constexpr uint32_t kOwnRevision = 5543;
    // Peers from this version on announce their version in their hello.
    static const QVersionNumber kVersion2_7_0;
    // The oldest peer accepted.
    static const QVersionNumber kVersion2_6_0;

    static constexpr std::chrono::milliseconds kTimeout{ 60000 };
    static constexpr qsizetype kIvSize = 12;

    // Starts the exchange; refused (with an ERROR line) unless the state is STOPPED.
    Q_INVOKABLE void start();

    State state() const { return state_; }
    proto::key_exchange::Encryption encryption() const { return encryption_; }
    // The value's name as the logs show it.
    static const char* encryptionName(proto::key_exchange::Encryption encryption);
    proto::key_exchange::Identify identify() const { return identify_; }
    const QByteArray& sessionKey() const { return session_key_; }
    const QByteArray& encryptIv() const { return encrypt_iv_; }
    const QByteArray& decryptIv() const { return decrypt_iv_; }
    uint32_t sessionType() const { return session_type_; }
    const QString& userName() const { return user_name_; }
    const QVersionNumber& peerVersion() const { return peer_version_; }
    // The peer's version with its revision (major.minor.patch.revision), as the router's
    // session list shows it; peerVersion() keeps no revision.
    const QVersionNumber& peerFullVersion() const { return peer_full_version_; }
    const QString& peerOsName() const { return peer_os_name_; }
    const QString& peerComputerName() const { return peer_computer_name_; }
    const QString& peerArch() const { return peer_arch_; }
    const QString& peerDisplayName() const { return peer_display_name_; }
    // The host said that nobody is logged on at its console (client side only).
    bool peerHasNobodyLoggedOn() const { return peer_nobody_logged_on_; }

    // While quiet the exchange writes no log lines of its own: a server's exchanges with peers
    // that have proved nothing yet, which the server sums up instead (see HandshakeLog).
    void setQuiet(bool quiet) { quiet_ = quiet; }
    bool isQuiet() const { return quiet_; }

    // Replaces the 60-second limit; for tests that exercise the time-out. Call before start().
    void setTimeoutForTesting(std::chrono::milliseconds timeout);

public Q_SLOTS:
    void onIncomingMessage(const QByteArray& data);
    void onMessageWritten();

Q_SIGNALS:
    void sig_outgoingMessage(const QByteArray& data);
    void sig_keyChanged();
    void sig_finished(base::Authenticator::ErrorCode error_code);
    void sig_incomingMessageProcessed();

protected:
    virtual bool onStarted() = 0;
    virtual void onReceived(const QByteArray& buffer) = 0;
    virtual void onWritten() = 0;

    void finish(const SourceLocation& location, ErrorCode error_code);
    void setPeerVersion(const proto::peer::Version& version);

    // Version rule of a hello message: a version, when present, must be 2.7.0 or newer.
    // Returns false after finishing the exchange.
    bool checkHelloVersion(const char* log_text, bool has_version,
                           const proto::peer::Version& version);
    // Version rule of the last message, applied when the hello carried no version.
    // Returns false after finishing the exchange.
    bool checkLateVersion(const proto::peer::Version& version);

    // Serialises |message|, logs "Sending: <name> (<size>)" and emits it.
    void sendMessage(const char* name, const google::protobuf::MessageLite& message);

    static void fillOwnVersion(proto::peer::Version* version);

    // What each end tells the other about its machine.
    struct HostDescription
    {
        uint32_t cpu_cores = 0;
        std::string os_name;
        std::string computer_name;
        std::string arch;
    };
    static HostDescription hostDescription();
    // While held, the message being handled does not count as processed: the channel reads no
    // further message until releaseIncoming() (for work that finishes later).
    void holdIncoming() { incoming_held_ = true; }
    void releaseIncoming();

    // BLAKE2s256(session key || |secret|); the first key of an exchange has an empty prefix.
    static QByteArray deriveSessionKey(const QByteArray& previous_key, const QByteArray& secret);

    proto::key_exchange::Encryption encryption_ = proto::key_exchange::ENCRYPTION_UNKNOWN;
    proto::key_exchange::Identify identify_ = proto::key_exchange::IDENTIFY_SRP;
    QByteArray session_key_;
    QByteArray encrypt_iv_;
    QByteArray decrypt_iv_;
    uint32_t session_type_ = 0;
    QString user_name_;

    QString peer_os_name_;
    QString peer_computer_name_;
    QString peer_arch_;
    QString peer_display_name_;
    bool peer_nobody_logged_on_ = false;
    bool quiet_ = false;

private:
    QPointer<QTimer> timer_;
    State state_ = State::STOPPED;
    bool incoming_held_ = false;
    QVersionNumber peer_version_;
    QVersionNumber peer_full_version_;

    Q_DISABLE_COPY_MOVE(Authenticator)
};

} // namespace base

#endif // BASE_PEER_AUTHENTICATOR_H
