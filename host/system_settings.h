// The reader and writer of the all-in-one settings file beside the executable: one JSON object
// shared by the host server, the service, the host's settings dialogs and the main window.
// Getters walk the in-memory document and fall back to their defaults (or clamp) on anything
// missing or malformed; setters change only the document; save() writes the whole document,
// so keys this class does not know survive.
//
// The file holds the host's accounts (SRP verifiers) and the seed key, so it is never
// world-readable: save() writes a temporary file in the same folder, gives it mode 0660 and the
// group of the file it replaces, and renames it over the old one. The installer makes the
// folder group-writable for the administrators' group ("kelto") so that their user-interface
// processes can save too.
//
// Threading: no locks; one object is used by one thread at a time. Processes share the file
// through the file system only; the last save wins.

#ifndef HOST_SYSTEM_SETTINGS_H
#define HOST_SYSTEM_SETTINGS_H

#include "base/desktop/screen_capturer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>

namespace base {
class UserList;
} // namespace base

namespace host {

class SystemSettings
{
public:
    // The file beside the executable (or in the folder set for tests); loads it.
    SystemSettings();
    // The file at |file_path|; loads it.
    explicit SystemSettings(const QString& file_path);

    // Reads the file. A missing file gives an empty document (every getter at its default) and
    // true. A file that cannot be read or parsed leaves the document as it was and gives false,
    // so a reload racing another process's write never drops the running configuration. The
    // packaged router defaults are applied after every successful read.
    bool load();
    bool reload() { return load(); }
    // Why the last load() failed ("" after a successful one): the file exists but is empty,
    // unreadable, too large or not a JSON object. The host does not start on such a file: the
    // defaults hold for a file that is absent, not for one that is damaged.
    const QString& loadError() const { return load_error_; }
    // Writes the document atomically; false (after a log line) when nothing was written, in
    // which case the old file is untouched. A file that is not empty but was never read (it
    // could not be opened or parsed) is not replaced: the document holds none of its keys.
    bool save() const;
    // Writes |root| to |file_path| the way save() does (temporary file, owner/group-only
    // permissions, rename); for the other readers and writers of the same file. Tries nothing
    // when mayWrite() says no.
    static bool writeFile(const QString& file_path, const QJsonObject& root);
    // True when this process may write |file_path|: the file itself when it exists (a rename in
    // a folder we may write would otherwise replace a file we may not), else its folder. An
    // ordinary user's window may read the machine's settings file but not change it. |reason|,
    // when given, receives why not.
    static bool mayWrite(const QString& file_path, QString* reason = nullptr);

    const QString& filePath() const { return file_path_; }
    const QJsonObject& root() const { return root_; }

    // The folder that stands for "beside the executable"; tests point it at a temporary
    // folder for the whole process (an empty text restores the executable's folder).
    static QString defaultFolder();
    static void setDefaultFolderForTesting(const QString& folder);
    static QString defaultFilePath();

    uint16_t tcpPort() const;
    void setTcpPort(uint16_t port);
    bool isHostEnabled() const;
    void setHostEnabled(bool enabled);
    int32_t passwordMode() const;
    void setPasswordMode(int32_t mode);

    // A new list from host.users and host.seed_key; a list without a stored seed key gets a
    // fresh random one (see ensureSeedKey()).
    std::unique_ptr<base::UserList> userList() const;
    void setUserList(const base::UserList& user_list);
    // Stores 64 random bytes as host.seed_key when the document has none; true when it did.
    // The owner of the file saves afterwards, so that answers for unknown names stay stable.
    bool ensureSeedKey();

    base::ScreenCapturer::Type preferredVideoCapturer() const;
    void setPreferredVideoCapturer(base::ScreenCapturer::Type type);

    bool isPasswordProtectionEnabled() const;
    void setPasswordProtectionEnabled(bool enabled);
    QByteArray passwordHash() const;
    void setPasswordHash(const QByteArray& hash);
    QByteArray passwordSalt() const;
    void setPasswordSalt(const QByteArray& salt);

    bool isOneTimePasswordEnabled() const;
    void setOneTimePasswordEnabled(bool enabled);
    std::chrono::milliseconds oneTimePasswordExpire() const;
    void setOneTimePasswordExpire(std::chrono::milliseconds expire);
    int32_t oneTimePasswordLength() const;
    void setOneTimePasswordLength(int32_t length);
    uint32_t oneTimePasswordCharacters() const;
    void setOneTimePasswordCharacters(uint32_t characters);

    bool isConnectConfirmationEnabled() const;
    void setConnectConfirmationEnabled(bool enabled);
    int32_t connectConfirmationNoUserAction() const;
    void setConnectConfirmationNoUserAction(int32_t action);
    std::chrono::milliseconds autoConfirmationInterval() const;
    void setAutoConfirmationInterval(std::chrono::milliseconds interval);

    bool isShutdownDisabled() const;
    void setShutdownDisabled(bool disabled);

    bool isRouterEnabled() const;
    void setRouterEnabled(bool enabled);
    QString routerAddress() const;
    void setRouterAddress(const QString& address);
    uint16_t routerPort() const;
    void setRouterPort(uint16_t port);
    QByteArray routerPublicKey() const;
    void setRouterPublicKey(const QByteArray& key);

    QString updateServer() const;
    void setUpdateServer(const QString& server);
    bool isAutoUpdateEnabled() const;
    void setAutoUpdateEnabled(bool enabled);
    int32_t updateCheckFrequency() const;
    void setUpdateCheckFrequency(int32_t days);
    // The publisher's public key (PEM) that update packages must be signed with; empty when
    // none is configured, and then no update is installed.
    QByteArray updatePublisherKey() const;
    void setUpdatePublisherKey(const QByteArray& key_pem);

    // Generic access by dotted path, for keys other components own (host.one_time_sessions).
    // readInt follows the integer rule of the getters: a whole JSON number that fits 32 bits.
    int32_t readInt(const QString& path, int32_t default_value) const;
    void writeValue(const QString& path, const QJsonValue& value);

    // True when |password| matches the saved password-protection hash (read from the file).
    static bool checkPassword(const QString& password);

    static constexpr uint16_t kDefaultTcpPort = 8050;
    static constexpr uint16_t kDefaultRouterPort = 8060;
    static constexpr int kSeedKeySize = 64;
    static const char kFileName[];
    static const char kRouterDefaultsFileName[];
    static const char kDefaultUpdateServer[];

private:
    QJsonValue valueAt(const QStringList& path) const;
    bool readBool(const QStringList& path, bool default_value) const;
    int32_t readInt(const QStringList& path, int32_t default_value) const;
    QString readString(const QStringList& path, const QString& default_value) const;
    QByteArray readBase64(const QStringList& path) const;
    void setValue(const QStringList& path, const QJsonValue& value);
    void applyRouterDefaults();

    QJsonObject root_;
    QString file_path_;
    // False while the file exists but no read of it succeeded.
    bool read_ = false;
    QString load_error_;
};

} // namespace host

#endif // HOST_SYSTEM_SETTINGS_H
