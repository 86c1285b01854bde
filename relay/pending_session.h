// One accepted peer connection from its acceptance until its hand-over has been read and it has
// been paired or dropped. The hand-over is a 4-byte big-endian length L (1 to kMaxMessageSize;
// a real one is a few hundred bytes) followed by L bytes of PeerToRelay; the session reads
// exactly those bytes and nothing more, so whatever the peer sends next stays in the socket for
// the forwarding session. The body's buffer grows with the bytes that came, not with L.
//
// Emits sig_pendingSessionReady with the parsed message, or sig_pendingSessionFailed once (bad
// length, short or unparsable message, socket error, or the time-out, which runs from start()
// whether or not the hand-over has come). Owned by the session manager; lives on its thread.

#ifndef RELAY_PENDING_SESSION_H
#define RELAY_PENDING_SESSION_H

#include "base/peer/hand_over_frame.h"
#include "base/source_location.h"
#include "proto/relay.pb.h"

#include <QByteArray>
#include <QObject>

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace relay {

class PendingSession final : public QObject
{
    Q_OBJECT

public:
    PendingSession(asio::ip::tcp::socket&& socket, QObject* parent = nullptr);
    ~PendingSession() final;

    static constexpr std::chrono::milliseconds kTimeout{ 30000 };
    static constexpr uint32_t kMaxMessageSize = base::HandOverFrame::kMaxMessageSize;

    // The message length announced by a 4-byte big-endian prefix; nothing when it is 0 or
    // larger than kMaxMessageSize.
    static std::optional<uint32_t> messageLength(const uint8_t prefix[4]);

    void start();
    // Stops the timer and closes the socket; safe to repeat and after takeSocket().
    void stop();

    // |public_key| is the peer's ephemeral key from its hand-over.
    void setIdentify(uint32_t key_id, const QByteArray& secret, const std::string& public_key);
    bool isIdentified() const { return !secret_.isEmpty(); }
    uint32_t keyId() const { return key_id_; }
    const QByteArray& secret() const { return secret_; }
    const std::string& publicKey() const { return public_key_; }

    asio::ip::tcp::socket takeSocket();

    // Shortens the time-out; for tests. Call before start().
    void setTimeoutForTesting(std::chrono::milliseconds timeout) { timeout_ = timeout; }

Q_SIGNALS:
    void sig_pendingSessionReady(relay::PendingSession* session,
                                 const proto::relay::PeerToRelay& message);
    void sig_pendingSessionFailed(relay::PendingSession* session);

private:
    void onLength(const std::error_code& error_code, size_t bytes_transferred);
    void readBody();
    void onBody(const std::error_code& error_code, size_t bytes_transferred);
    void onErrorOccurred(const base::SourceLocation& location, const std::error_code& error_code);

    QTimer* timer_;
    asio::ip::tcp::socket socket_;
    uint8_t length_[base::HandOverFrame::kPrefixSize] = {};
    QByteArray buffer_;
    size_t length_expected_ = 0;
    QByteArray secret_;
    std::string public_key_;
    uint32_t key_id_ = 0xFFFFFFFF;
    std::chrono::milliseconds timeout_ = kTimeout;
    bool failed_ = false;
    // Expires with the session; every completion checks it.
    std::shared_ptr<int> alive_;

    Q_DISABLE_COPY_MOVE(PendingSession)
};

} // namespace relay

Q_DECLARE_METATYPE(relay::PendingSession*)

#endif // RELAY_PENDING_SESSION_H
