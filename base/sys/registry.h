// The registry that the registry helpers, the safe-mode switch and the system-information
// readers use: keys below two roots holding typed values. Each root is one JSON tree
// (<sys root>/registry/HKLM.json; HKCU.json beside it when emulated, else under
// $XDG_DATA_HOME/kelto-sys), written under a file lock with an atomic rename. Read-only
// overlays give real data below the local-machine root: one uninstall key per installed Debian
// package (from dpkg's status file) and the product name of the system (from os-release).
// Key names compare case-insensitively; sub-keys keep their insertion order. Value data is
// stored as the raw bytes (strings as UTF-16 with their terminating null), so every type
// round-trips. Results are Windows-style error numbers. All functions are thread-safe.

#ifndef BASE_SYS_REGISTRY_H
#define BASE_SYS_REGISTRY_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace base::sys {

enum RegistryRoot
{
    REGISTRY_ROOT_LOCAL_MACHINE = 0,
    REGISTRY_ROOT_CURRENT_USER = 1,
};

enum RegistryType : uint32_t
{
    REGISTRY_TYPE_NONE = 0,
    REGISTRY_TYPE_SZ = 1,
    REGISTRY_TYPE_EXPAND_SZ = 2,
    REGISTRY_TYPE_BINARY = 3,
    REGISTRY_TYPE_DWORD = 4,
    REGISTRY_TYPE_MULTI_SZ = 7,
    REGISTRY_TYPE_QWORD = 11,
};

// Access-mask bits that matter here: the registry views.
enum RegistryAccess : uint32_t
{
    REGISTRY_ACCESS_QUERY_VALUE = 0x0001,
    REGISTRY_ACCESS_SET_VALUE = 0x0002,
    REGISTRY_ACCESS_READ = 0x20019,
    REGISTRY_ACCESS_WRITE = 0x20006,
    REGISTRY_ACCESS_WOW64_64KEY = 0x0100,
    REGISTRY_ACCESS_WOW64_32KEY = 0x0200,
    REGISTRY_ACCESS_VIEW_MASK = 0x0300,
};

class Registry
{
public:
    // 0 when the key exists, 2 when it does not.
    static uint32_t openKey(RegistryRoot root, const QString& path, uint32_t access);
    // Creates the key and its missing parents. 5 below a read-only overlay.
    static uint32_t createKey(RegistryRoot root, const QString& path, uint32_t access);
    // Deletes the key with everything below it; 2 when it does not exist.
    static uint32_t deleteTree(RegistryRoot root, const QString& path, uint32_t access);

    // |name| empty = the key's default value. 2 when the key or the value is missing.
    static uint32_t queryValue(RegistryRoot root, const QString& path, uint32_t access,
                               const QString& name, uint32_t* type, QByteArray* data);
    static uint32_t setValue(RegistryRoot root, const QString& path, uint32_t access,
                             const QString& name, uint32_t type, const QByteArray& data);

    // Sub-key names in enumeration order; 2 when the key is missing.
    static uint32_t subKeys(RegistryRoot root, const QString& path, uint32_t access,
                            QStringList* names);

    // Value data helpers.
    static QByteArray stringData(const QString& text);  // UTF-16LE with a terminating null.
    static QByteArray dwordData(uint32_t value);

    // The file that holds |root|.
    static QString rootFilePath(RegistryRoot root);
};

} // namespace base::sys

#endif // BASE_SYS_REGISTRY_H
