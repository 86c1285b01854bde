#include "base/crypto/big_num.h"

#include "base/logging.h"

#include <openssl/bn.h>

#include <utility>

namespace base {

BigNum::Context::Context(Context&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr))
{
}

BigNum::Context& BigNum::Context::operator=(Context&& other) noexcept
{
    if (this != &other)
    {
        BN_CTX_free(ctx_);
        ctx_ = std::exchange(other.ctx_, nullptr);
    }
    return *this;
}

BigNum::Context::~Context()
{
    BN_CTX_free(ctx_);
}

// static
BigNum::Context BigNum::Context::create()
{
    BN_CTX* ctx = BN_CTX_secure_new();
    if (!ctx)
        LOG(ERROR) << "BigNum::Context::create failed";
    return Context(ctx);
}

BigNum::BigNum(BigNum&& other) noexcept
    : num_(std::exchange(other.num_, nullptr))
{
}

BigNum& BigNum::operator=(BigNum&& other) noexcept
{
    if (this != &other)
    {
        BN_clear_free(num_);
        num_ = std::exchange(other.num_, nullptr);
    }
    return *this;
}

BigNum::~BigNum()
{
    BN_clear_free(num_);
}

// static
BigNum BigNum::create()
{
    BIGNUM* num = BN_new();
    if (!num)
        LOG(ERROR) << "BigNum::create failed";
    return BigNum(num);
}

// static
BigNum BigNum::fromBytes(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return BigNum();

    BIGNUM* num = BN_bin2bn(reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<int>(bytes.size()), nullptr);
    if (!num)
        LOG(ERROR) << "BigNum::create failed";
    return BigNum(num);
}

// static
BigNum BigNum::fromStdString(std::string_view bytes)
{
    return fromBytes(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QByteArray BigNum::toByteArray() const
{
    if (!num_)
        return QByteArray();

    const int length = BN_num_bytes(num_);
    if (length <= 0)
        return QByteArray();

    QByteArray result;
    result.resize(length);
    BN_bn2bin(num_, reinterpret_cast<uint8_t*>(result.data()));
    return result;
}

std::string BigNum::toStdString() const
{
    QByteArray bytes = toByteArray();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace base
