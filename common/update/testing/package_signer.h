// A publisher key pair for tests: signs package bytes the way a release is signed and gives
// the public key in the PEM form the settings hold.

#ifndef COMMON_UPDATE_TESTING_PACKAGE_SIGNER_H
#define COMMON_UPDATE_TESTING_PACKAGE_SIGNER_H

#include <QByteArray>

namespace common::testing {

class PackageSigner
{
public:
    PackageSigner();
    ~PackageSigner();

    QByteArray publicKeyPem() const;
    QByteArray sign(const QByteArray& data) const;

private:
    void* key_ = nullptr;

    PackageSigner(const PackageSigner&) = delete;
    PackageSigner& operator=(const PackageSigner&) = delete;
};

} // namespace common::testing

#endif // COMMON_UPDATE_TESTING_PACKAGE_SIGNER_H
