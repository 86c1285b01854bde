// An owned OpenSSL big number for the SRP arithmetic, or nothing (null).
//
// Made from bytes it reads them as an unsigned big-endian number; empty bytes give a null
// number, not zero. Turned into bytes it gives the shortest big-endian form (empty for zero or
// null). Destruction clears the number's memory before freeing it. Move-only.

#ifndef BASE_CRYPTO_BIG_NUM_H
#define BASE_CRYPTO_BIG_NUM_H

#include <QByteArray>
#include <QByteArrayView>

#include <string>
#include <string_view>

struct bignum_st;
struct bignum_ctx;

namespace base {

class BigNum
{
public:
    // Scratch space of one big-number operation.
    class Context
    {
    public:
        Context() = default;
        Context(Context&& other) noexcept;
        Context& operator=(Context&& other) noexcept;
        ~Context();

        // An empty context (with "BigNum::Context::create failed") when allocation fails.
        static Context create();

        bool isValid() const { return ctx_ != nullptr; }
        bignum_ctx* get() const { return ctx_; }

    private:
        explicit Context(bignum_ctx* ctx) : ctx_(ctx) {}

        bignum_ctx* ctx_ = nullptr;

        Q_DISABLE_COPY(Context)
    };

    BigNum() = default;
    BigNum(BigNum&& other) noexcept;
    BigNum& operator=(BigNum&& other) noexcept;
    ~BigNum();

    // A zero-valued number; null (with "BigNum::create failed") when allocation fails.
    static BigNum create();
    static BigNum fromBytes(QByteArrayView bytes);
    static BigNum fromByteArray(const QByteArray& bytes) { return fromBytes(bytes); }
    static BigNum fromStdString(std::string_view bytes);

    QByteArray toByteArray() const;
    std::string toStdString() const;

    bool isValid() const { return num_ != nullptr; }
    explicit operator bool() const { return isValid(); }

    bignum_st* get() const { return num_; }

private:
    explicit BigNum(bignum_st* num) : num_(num) {}

    bignum_st* num_ = nullptr;

    Q_DISABLE_COPY(BigNum)
};

} // namespace base

#endif // BASE_CRYPTO_BIG_NUM_H
