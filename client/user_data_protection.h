// Protects small secrets that the client keeps for the current user (the router password of
// its router connection store) so that they are not stored as plain text.
//
// The key is a random 32-byte file private to the user ("<config dir>/kelto/.user-key",
// directory 0700, file 0600, made on first use); values are sealed with ChaCha20-Poly1305 and
// stored as "kprot1:" + Base64(nonce ‖ tag ‖ ciphertext). Values written as plain text before
// still read: anything without the prefix is not in the protected form.
// Callable from any thread; the key file is created under a process-wide lock.

#ifndef CLIENT_USER_DATA_PROTECTION_H
#define CLIENT_USER_DATA_PROTECTION_H

#include <QByteArray>
#include <QString>

#include <optional>

namespace client {

// The protected form of |plain|; empty (after an error log) when no key could be had or
// sealing failed, in which case the caller must not store the secret.
QByteArray protectForCurrentUser(const QByteArray& plain);

// The plain value of a protected |stored| value. std::nullopt when |stored| is not in the
// protected form (plain text written earlier); an empty array when it is in that form but
// cannot be opened (other user's key, damaged value).
std::optional<QByteArray> unprotectForCurrentUser(const QByteArray& stored);

// The key file in use.
QString userKeyFilePath();

} // namespace client

#endif // CLIENT_USER_DATA_PROTECTION_H
