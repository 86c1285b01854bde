// Protects small secrets that the user interface keeps in the settings file shared by every
// user of this computer (the router password, passwords of the connection history): each local
// user can open them again, a copy of the file on another computer cannot.
//
// The key is 32 random bytes in "<machine data folder>/machine.key" (mode 0644, so that every
// local user reads it; only root, or the test's own user below KELTO_SYS_ROOT, may create it).
// Values are sealed with ChaCha20-Poly1305 and written as "kp1:" + Base64(nonce | tag | text).
// A value without the prefix was written in plain text by an older version and is not in
// protected form. Callable from any thread; the key file is created under a process-wide lock.

#ifndef BASE_SYS_MACHINE_DATA_PROTECTION_H
#define BASE_SYS_MACHINE_DATA_PROTECTION_H

#include <QString>

#include <optional>

namespace base::sys {

// The key file in use.
QString machineKeyFilePath();

// Creates the key file when it is missing. False when there is none afterwards (no right to
// create it, or a damaged file, which is never replaced: values sealed with it would be lost).
bool ensureMachineKey();

// The protected form of |plain|; empty for an empty |plain|, and empty (after an error log) when
// no key is available, in which case the caller must not store the secret at all.
QString protectMachineScope(const QString& plain);

// The plain value of |stored|. nullopt when |stored| is not in protected form (a plain value of
// an older file, to be used as it is); an empty string when it is in that form but cannot be
// opened (no key, another computer's key, a damaged value).
std::optional<QString> unprotectMachineScope(const QString& stored);

} // namespace base::sys

#endif // BASE_SYS_MACHINE_DATA_PROTECTION_H
