// Initialises the crypto library once per process and cleans it up at the end.
//
// One object lives for the whole process (the application objects hold it); its owner stops the
// program when isSucceeded() is false. Not copyable.

#ifndef BASE_CRYPTO_SCOPED_CRYPTO_INITIALIZER_H
#define BASE_CRYPTO_SCOPED_CRYPTO_INITIALIZER_H

#include <QtGlobal>

namespace base {

class ScopedCryptoInitializer
{
public:
    ScopedCryptoInitializer();
    ~ScopedCryptoInitializer();

    bool isSucceeded() const { return initialized_; }

private:
    bool initialized_ = false;

    Q_DISABLE_COPY_MOVE(ScopedCryptoInitializer)
};

} // namespace base

#endif // BASE_CRYPTO_SCOPED_CRYPTO_INITIALIZER_H
