// Feeds arbitrary bytes to a server authenticator as handshake messages.
//
// The first byte chooses the configuration (private key, anonymous access, user list); the rest
// is split into messages, each preceded by its length (two bytes, little-endian). After each message the write of
// whatever the server answered is reported, so that the exchange advances as far as the input
// takes it.

#include "base/crypto/key_pair.h"
#include "base/peer/server_authenticator.h"
#include "base/peer/user_list.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

struct Globals
{
    Globals()
    {
        base::User user = base::User::create("alice", "Secret123");
        user.sessions = 1;
        user.flags = base::User::FLAG_ENABLED;
        users->add(user);
        users->setSeedKey("fuzz seed key");
    }

    std::shared_ptr<base::UserList> users = std::make_shared<base::UserList>();
    base::KeyPair pair = base::KeyPair::create(base::KeyPair::Type::X25519);
};

Globals* g_globals = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    g_globals = new Globals();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!size)
        return 0;

    const uint8_t config = data[0];
    ++data;
    --size;

    base::ServerAuthenticator server;
    if (config & 1)
        server.setUserList(g_globals->users);
    if (config & 2)
    {
        server.setPrivateKey(g_globals->pair.privateKey());
        if (config & 4)
            server.setAnonymousAccess(base::ServerAuthenticator::AnonymousAccess::ENABLE, 1);
    }

    server.start();

    while (size >= 2 && server.state() == base::Authenticator::State::PENDING)
    {
        const size_t length = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
        const QByteArray message(reinterpret_cast<const char*>(data + 2),
                                 static_cast<qsizetype>(length));
        data += length + 2;
        size -= length + 2;

        server.onIncomingMessage(message);
        server.onMessageWritten();
    }

    return 0;
}
