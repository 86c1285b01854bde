// The main window's copy of the suite's settings file (the same file the host settings read and
// write). Getters fall back to their defaults on anything missing or of another type; setters
// change the copy in memory only and the caller saves.
//
// Saving reads the file as it is at that moment, lays over it only the keys set (to a new value)
// since the last load or save, and writes it through the host settings' atomic writer (temporary
// file with owner/group-only permissions, then rename); the copy in memory then is the file. So a
// key another writer stored meanwhile (the host settings, a host interface, another window) is
// never put back to this copy's old value. When nothing usable is on disk the copy is written as
// it is (after a failed load: only the keys set since).
//
// The file is the machine's. A user who may not write it (an ordinary user's window, started by
// the service in every session) writes nothing: save() returns false without trying, once said
// in the log, and the keys stay marked as changed in memory. A file that exists but that this
// user cannot read is never replaced.
//
// A file that names no router (general.router) takes the packaged router defaults beside it, in
// memory only, as the host's reader does.
//
// Used on the GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_ALL_IN_ONE_SETTINGS_H
#define ALL_IN_ONE_WINDOW_ALL_IN_ONE_SETTINGS_H

#include "proto/desktop.pb.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <map>
#include <optional>

class AllInOneSettings
{
public:
    struct ConnectionStats
    {
        int todayCount = 0;
        int weekCount = 0;
        int totalCount = 0;
        QDate lastResetDate;
        QDate lastWeekResetDate;
        std::map<QString, int> computerUsage;
    };

    // The file beside the executable (the host settings' path).
    AllInOneSettings();
    explicit AllInOneSettings(const QString& file_path);
    ~AllInOneSettings();

    void load();
    void reload();
    bool save();

    const QString& filePath() const { return file_path_; }
    const QJsonObject& tree() const { return root_; }

    static const char kDefaultUpdateServer[];
    static const char kDefaultRouterAddress[];
    static constexpr int kDefaultRouterPort = 8060;

    bool checkUpdates() const;
    void setCheckUpdates(bool enable);
    QString updateServer() const;
    qint64 lastUpdateCheck() const;
    // Days between update checks; 7 when missing or not a number.
    int updateCheckFrequency() const;
    void setLastUpdateCheck(qint64 msecs);

    bool autoScrolling() const;
    void setAutoScrolling(bool enable);
    bool pauseAudio() const;
    void setPauseAudio(bool enable);
    bool pauseVideo() const;
    void setPauseVideo(bool enable);
    int scale() const;
    void setScale(int scale);
    bool sendKeyCombinations() const;
    void setSendKeyCombinations(bool enable);
    bool toolbarPinned() const;
    void setToolbarPinned(bool enable);
    proto::desktop::Config desktopManageConfig() const;
    void setDesktopManageConfig(const proto::desktop::Config& config);
    proto::desktop::Config desktopViewConfig() const;
    void setDesktopViewConfig(const proto::desktop::Config& config);

    QString displayName() const;
    void setDisplayName(const QString& name);
    bool oneTimePasswordChecked() const;
    void setOneTimePasswordChecked(bool checked);
    int sessionType() const;
    void setSessionType(int session_type);
    QStringList addressList() const;
    void clearAddressList();

    bool alwaysShowTrayIcon() const;
    bool minimizeToTray() const;
    bool showStatusBar() const;
    bool showToolBar() const;

    bool isFirstLaunch() const;
    void setFirstLaunch(bool first_launch);

    int autoConfirm() const;
    void setAutoConfirm(int value);
    int oneTimePasswordCharacters() const;
    int oneTimePasswordExpire() const;
    int oneTimePasswordLength() const;
    int oneTimeSessions() const;
    void setOneTimeSessions(int sessions);
    int passwordMode() const;
    void setPasswordMode(int mode);

    bool isRouterEnabled() const;
    QString routerAddress() const;
    int routerPort() const;
    // Stored in the machine-scope protected form; a plain value of an older file reads as it is,
    // a protected value that cannot be opened reads as empty.
    QString routerPassword() const;
    // Stores |password| in protected form (an empty one as empty). When it cannot be protected (a
    // user who may not read the machine's key) the stored value is left as it was, a secret is
    // never written in plain text, and |password| is kept in memory for this object's life only;
    // true either way.
    bool setRouterPassword(const QString& password);
    QString routerUserName() const;
    void setRouterUserName(const QString& name);
    QByteArray routerPublicKey() const;
    void setRouterPublicKey(const QByteArray& key);

    QString locale() const;
    void setLocale(const QString& locale);
    bool startWithWindows() const;
    void setStartWithWindows(bool enable);
    int theme() const;
    void setTheme(int theme);

    QJsonArray favorites() const;
    void setFavorites(const QJsonArray& favorites);
    void addFavorite(const QString& device_id, const QString& display_name);
    void removeFavorite(const QString& device_id);
    bool isFavorite(const QString& device_id) const;

    QJsonArray connectionHistory() const;
    void setConnectionHistory(const QJsonArray& history);

    ConnectionStats connectionStats() const { return stats_; }
    void recordConnection(const QString& computer_name);
    // Same as recordConnection() with |today| as the local date.
    void recordConnectionOn(const QString& computer_name, const QDate& today);
    void loadConnectionStats();
    void saveConnectionStats();

    // Puts |value| at the dotted |path|; the next save writes it unless it is the value already held.
    void setValue(const QString& path, const QJsonValue& value);

    static QJsonObject defaultTree();

private:
    QJsonValue valueAt(const QString& path) const;
    bool readBool(const QString& path, bool fallback) const;
    int readInt(const QString& path, int fallback) const;
    QString readString(const QString& path, const QString& fallback) const;

    QString file_path_;
    QJsonObject root_;
    ConnectionStats stats_;

    std::optional<QJsonObject> packagedRouter() const;
    void applyPackagedRouter(QJsonObject& tree) const;

    // The last load found a file it could not use.
    bool load_failed_ = false;
    // The file was found not writable for this user once already (said once in the log).
    bool unwritable_logged_ = false;
    // Keys set since the last load or save, in the order they were first set.
    QStringList changed_;
    // A router password that could not be protected: used by this object, never written.
    std::optional<QString> unsealed_router_password_;
};

#endif // ALL_IN_ONE_WINDOW_ALL_IN_ONE_SETTINGS_H
