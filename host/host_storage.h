// The machine-wide store of the host's own state: the host ID and host key a router gave this
// computer, the last update check, a pending safe-mode boot and the channel id through which
// the user-interface processes find the service. Users make a short-lived object for each
// access; changes reach the file at sync() or when the object is destroyed. A store that exists
// but does not parse, is empty, holds nothing or holds the host ID without the host key is never
// replaced silently: see recoverDamagedStore().
//
// The store lies in the common application-data folder ("/var/lib/kelto", or the emulated
// root's "kelto" folder when KELTO_SYS_ROOT is set) as host_storage.json, created 0600 so that
// the host key stays with the service. The user-session agents of ordinary users need only the
// channel id; it is mirrored into "ui_channel_id" (0644) in the folder of the service's sockets,
// which every user reaches, and uiChannelId() reads it when the store itself cannot be read.
//
// Threading: one object per thread; objects in several threads and processes may exist at once.

#ifndef HOST_HOST_STORAGE_H
#define HOST_HOST_STORAGE_H

#include "base/proto_helpers.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class QSettings;

namespace host {

class HostStorage
{
public:
    // Opens the store; copies the legacy store into it when the store is empty.
    HostStorage();
    ~HostStorage();

    base::HostId hostId() const;
    void setHostId(base::HostId host_id);
    QByteArray hostKey() const;
    void setHostKey(const QByteArray& key);
    int64_t lastUpdateCheck() const;
    void setLastUpdateCheck(int64_t timestamp);
    bool isBootToSafeMode() const;
    void setBootToSafeMode(bool enable);
    QString uiChannelId() const;
    void setUiChannelId(const QString& channel_id);

    // Writes the changes (through a temporary file, synced, renamed). False, after an ERROR line
    // naming the file, when they could not be written; the file then keeps its old content.
    bool sync();

    // True while a damaged store kept aside ("host_storage.json.damaged-<time>") lies in the
    // folder: the host then says so before it asks for a new ID.
    static bool hasDamagedCopy();

    static QString folderPath();
    static QString filePath();
    static QString legacyFilePath();
    static QString uiChannelIdFilePath();

private:
    // A store that does not parse, or is empty or incomplete (|reason|), is kept aside; the host
    // ID and key are carried over when they can still be read from it. Logged at ERROR either way.
    void recoverDamagedStore(const QString& reason);

    std::unique_ptr<QSettings> settings_;
    // This object made the (empty) file; it removes it again if nothing was saved into it.
    bool created_ = false;

    Q_DISABLE_COPY_MOVE(HostStorage)
};

} // namespace host

#endif // HOST_HOST_STORAGE_H
