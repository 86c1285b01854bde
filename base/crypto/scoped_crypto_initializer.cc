#include "base/crypto/scoped_crypto_initializer.h"

#include "base/logging.h"

#include <openssl/crypto.h>

namespace base {

ScopedCryptoInitializer::ScopedCryptoInitializer()
{
    if (OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) == 1)
        initialized_ = true;
    else
        LOG(ERROR) << "OPENSSL_init_crypto failed";
}

ScopedCryptoInitializer::~ScopedCryptoInitializer()
{
    OPENSSL_cleanup();
}

} // namespace base
