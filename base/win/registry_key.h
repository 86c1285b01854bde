// An open registry key with string and 32-bit value reads (RegistryKey) and a walk over the
// sub-key names of a key from the last to the first (RegistryKeyIterator), over the layer's
// registry. The OS-information, safe-mode and system-information readers use them. Reads do
// not log; callers log with the returned error text. Objects belong to the thread using them.

#ifndef BASE_WIN_REGISTRY_KEY_H
#define BASE_WIN_REGISTRY_KEY_H

#include "base/sys/registry.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace base {

using sys::RegistryRoot;

class RegistryKey
{
public:
    RegistryKey() = default;
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    ~RegistryKey();

    // 0 on success, else a Windows-style error (2 when the key does not exist). Closes any key
    // held before.
    uint32_t open(RegistryRoot root, const QString& path, uint32_t access);
    // Opens the key, creating it and its parents when missing.
    uint32_t create(RegistryRoot root, const QString& path, uint32_t access);
    void close();
    bool isValid() const { return is_open_; }

    // A string value (REG_SZ as stored, REG_EXPAND_SZ with %VARIABLES% expanded). 2 when
    // missing, 234 when longer than 1023 characters, 1012 for other types.
    uint32_t readValue(const QString& name, QString* value) const;
    // A 4-byte REG_DWORD or REG_BINARY value; 1012 for any other type or size.
    uint32_t readValueDW(const QString& name, uint32_t* value) const;

    // Writes a REG_SZ value; |name| empty = the default value.
    uint32_t writeValue(const QString& name, const QString& value);
    uint32_t writeValueDW(const QString& name, uint32_t value);

    // Deletes |path| with everything below it. 2 when it does not exist.
    static uint32_t deleteTree(RegistryRoot root, const QString& path, uint32_t access);

    // The registry-view bits of the access mask the key was opened with.
    uint32_t access() const { return access_; }

private:
    bool is_open_ = false;
    RegistryRoot root_ = sys::REGISTRY_ROOT_LOCAL_MACHINE;
    QString path_;
    uint32_t access_ = 0;

    Q_DISABLE_COPY(RegistryKey)
};

class RegistryKeyIterator
{
public:
    RegistryKeyIterator(RegistryRoot root, const QString& path, uint32_t access);
    ~RegistryKeyIterator();

    bool isAtEnd() const;
    void advance();
    const QString& name() const { return name_; }

private:
    void readName();

    bool is_open_ = false;
    QStringList names_;  // The sub-keys in enumeration order, taken when the walk starts.
    int32_t index_ = -1;
    QString name_;

    Q_DISABLE_COPY_MOVE(RegistryKeyIterator)
};

// Expands %NAME% references from the environment; unknown names stay as written.
QString expandEnvironmentStrings(const QString& text);

} // namespace base

#endif // BASE_WIN_REGISTRY_KEY_H
