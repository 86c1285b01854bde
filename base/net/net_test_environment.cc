// The crypto library is set up once for the whole test program, as the application does.
#include "base/crypto/scoped_crypto_initializer.h"

#include <gtest/gtest.h>

#include <memory>

namespace base {
namespace {

class CryptoEnvironment final : public ::testing::Environment
{
public:
    void SetUp() final
    {
        initializer_ = std::make_unique<ScopedCryptoInitializer>();
        ASSERT_TRUE(initializer_->isSucceeded());
    }
    void TearDown() final { initializer_.reset(); }

private:
    std::unique_ptr<ScopedCryptoInitializer> initializer_;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CryptoEnvironment());

} // namespace
} // namespace base
