// The router's configuration file, router.json, in the machine-wide data folder: port, listen
// interface, the X25519 key pair, the user list's seed key and one white list per peer kind.
//
// A value object: each instance loads the file when constructed and sees later changes only
// through a new instance. The file holds the private key, so the folder is 0700 and the file
// 0600, written through a temporary file, an fsync and a rename. Keys it does not know are kept on save.
// Threading: not shared; used on one thread at a time.

#ifndef ROUTER_SETTINGS_H
#define ROUTER_SETTINGS_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace router {

class Settings
{
public:
    Settings();

    // The machine-wide data folder: "/var/lib/kelto", or the same path below the emulated
    // system root when one is set (tests, CI).
    static QString directory();

    QString filePath() const { return path_; }

    void load();
    // Why the file exists but could not be loaded ("" when it loaded or is absent). The router
    // does not start on such a file and nothing writes over it: it holds the router's identity.
    const QString& loadError() const { return load_error_; }
    // False (after an ERROR line naming the file and the cause) when the file could not be
    // written, or was not loaded; the old file then stays byte for byte.
    bool save();
    void reset();

    int port() const;
    QString listenInterface() const;

    QByteArray privateKey() const;
    QByteArray publicKey() const;
    QByteArray seedKey() const;
    void setPrivateKey(const QByteArray& key);
    void setPublicKey(const QByteArray& key);
    void setSeedKey(const QByteArray& key);

    // The addresses admitted for the peer kind of |key| ("client_white_list", ...).
    // nullopt: the key is absent or an empty text, so every address is admitted. Otherwise the
    // valid entries in their written order; an empty list (the key held a value of another JSON
    // type or only invalid addresses) admits nobody, which is logged at ERROR.
    std::optional<QStringList> whiteList(const QString& key) const;

    static constexpr int kDefaultPort = 8060;

private:
    QByteArray keyValue(const QString& key) const;

    QJsonObject object_;
    QString path_;
    QString load_error_;
};

} // namespace router

#endif // ROUTER_SETTINGS_H
