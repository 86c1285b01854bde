// The SRP groups (N and g) that accounts and key exchanges use, looked up by group name.

#ifndef BASE_CRYPTO_SRP_CONSTANTS_H
#define BASE_CRYPTO_SRP_CONSTANTS_H

#include <QByteArrayView>
#include <QString>

namespace base {

// A group's constants as views into static tables: N and g as big-endian bytes.
struct SrpNgPair
{
    QByteArrayView N;
    QByteArrayView g;
    bool is_valid = false;
};

// Group names are "1024", "1536", "2048", "3072", "4096", "6144" and "8192", compared exactly;
// any other name gives an invalid pair.
SrpNgPair pairByGroup(const QString& group);

} // namespace base

#endif // BASE_CRYPTO_SRP_CONSTANTS_H
