// Protects small secrets that the user interface keeps in its settings file (the router
// password, passwords of the connection history): a copy of the file on another computer, or
// in a backup without the machine's data folder, cannot be opened.
//
// The key is 32 random bytes in "<machine data folder>/machine.key". Like every other key of
// that folder it is its owner's alone: mode 0600 in a folder of mode 0700, whichever command
// creates them first (only root, or the test's own user below KELTO_SYS_ROOT). A user interface
// of another user cannot read it, so it keeps no passwords (protectMachineScope gives nothing);
// nothing sealed by root can be opened by another local user.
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

// Creates the key file when it is missing, and closes a key file that others may read. False
// when there is none afterwards (no right to create it, or a damaged file, which is never
// replaced: values sealed with it would be lost).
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
