// Feeds arbitrary bytes through what the relay does with a stranger's first bytes: the length
// prefix, the PeerToRelay body, the key lookup and the opening of the sealed secret.

#include "relay/key_pool.h"
#include "relay/pending_session.h"
#include "relay/session_manager.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

void ignoreMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

relay::KeyPool& pool()
{
    // Key id 0 exists, so lookups by fuzzed ids also reach the decryption.
    static std::unique_ptr<relay::KeyPool> pool = [] {
        qInstallMessageHandler(ignoreMessages);
        auto result = std::make_unique<relay::KeyPool>(nullptr);
        result->addKey(relay::SessionKey::create());
        return result;
    }();
    return *pool;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    relay::KeyPool& key_pool = pool();
    if (size < 4)
        return 0;

    const std::optional<uint32_t> length = relay::PendingSession::messageLength(data);
    if (!length || *length > size - 4)
        return 0;

    proto::relay::PeerToRelay message;
    if (!message.ParseFromArray(data + 4, static_cast<int>(*length)))
        return 0;

    const auto key = key_pool.sessionKey(message.key_id(), message.public_key());
    if (!key)
        return 0;

    const QByteArray secret = relay::SessionManager::decryptSecret(message, key->first, key->second);
    if (!secret.isEmpty())
    {
        proto::relay::PeerToRelay::Secret parsed;
        parsed.ParseFromArray(secret.constData(), static_cast<int>(secret.size()));
    }
    return 0;
}
