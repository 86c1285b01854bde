#include "base/crypto/scoped_crypto_initializer.h"

#include "base/crypto/generic_hash.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ScopedCryptoInitializerTest, InitialisesTheLibrary)
{
    // Cleaning up the library cannot be undone within a process, so the object lives until exit
    // as the application's does.
    static ScopedCryptoInitializer initializer;
    EXPECT_TRUE(initializer.isSucceeded());
    EXPECT_EQ(GenericHash::hash(GenericHash::SHA256, QByteArray()).size(), 32);
}

} // namespace
} // namespace base
