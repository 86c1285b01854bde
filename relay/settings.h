// The relay's configuration file, relay.json, in the machine-wide data folder. The service fills
// it before the relay starts; the relay controller reads every value once when it is created.
// An object is made where it is needed and dropped; nothing but the file is shared.
//
// A missing file gives every reader its default and isEmpty() is true. A file that exists but
// cannot be used (damaged, unreadable, too large) is never written over: loadError() says why,
// and the relay does not start on it, since its defaults would never reach a router on another
// port. Numbers count only when they are JSON numbers with an integral value in the
// signed 32-bit range. The file holds the router's public key, so it is kept private (0600 in a
// 0700 folder) and replaced atomically.

#ifndef RELAY_SETTINGS_H
#define RELAY_SETTINGS_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <cstdint>

namespace relay {

class Settings
{
public:
    // Creates the folder when missing and loads the file.
    Settings();
    ~Settings() = default;

    // The machine-wide data folder: "/var/lib/kelto", or "var/lib/kelto" under the emulated
    // system root when one is set (tests).
    static QString directoryPath();

    QString filePath() const { return file_path_; }
    bool isEmpty() const { return values_.isEmpty(); }

    void load();
    // Why the file exists but could not be loaded ("" when it loaded or is absent).
    const QString& loadError() const { return load_error_; }
    // Writes the values atomically. False (after an ERROR line naming the file and the cause)
    // when the file could not be replaced or was not loaded; the old file then stays as it was.
    bool save();
    // Replaces the values by the nine defaults that a new relay starts with (no listen
    // interface). Does not save.
    void reset();

    QString routerAddress() const;
    uint16_t routerPort() const;
    QByteArray routerPublicKey() const;
    QString peerAddress() const;
    uint16_t peerPort() const;
    std::chrono::minutes peerIdleTimeout() const;
    int32_t maxPeerCount() const;
    bool isStatisticsEnabled() const;
    std::chrono::seconds statisticsInterval() const;
    QString listenInterface() const;

    // Change the values in memory only.
    void setRouterAddress(const QString& address);
    void setRouterPublicKey(const QByteArray& public_key);
    void setPeerAddress(const QString& address);

private:
    int32_t readInt(const char* key, int32_t default_value) const;
    QString readString(const char* key) const;

    QJsonObject values_;
    QString file_path_;
    QString load_error_;
};

} // namespace relay

#endif // RELAY_SETTINGS_H
