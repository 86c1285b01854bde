// The client's own store ("client", user scope, organisation "kelto", the program's JSON
// format): desktop window options, the client window's state, update and language choices.
// Opened on demand as a local object, read or written and dropped; reads never fail: a missing
// or unreadable value gives its default. GUI thread.

#ifndef CLIENT_CLIENT_SETTINGS_H
#define CLIENT_CLIENT_SETTINGS_H

#include "proto/desktop.pb.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace client {

class ClientSettings
{
public:
    ClientSettings();
    ~ClientSettings();

    QString fileName() const;
    // Why the file exists but cannot be read (a folder in its place, no right to read it, ...),
    // after an ERROR line naming it; empty when it reads or is absent. While it cannot be read
    // nothing is written over it.
    QString readProblem() const;
    // Writes the changes; false (after an ERROR line naming the file) when they could not be
    // written, the file then keeping its old content.
    bool sync();

    // -1 (fit the window), 50, 60, 70, 80, 90 or 100; any other stored value reads as 100.
    int scale() const;
    void setScale(int scale);

    bool autoScrolling() const;
    void setAutoScrolling(bool enable);

    bool sendKeyCombinations() const;
    void setSendKeyCombinations(bool enable);

    QString recordingPath() const;
    void setRecordingPath(const QString& path);

    bool recordSessions() const;
    void setRecordSessions(bool enable);

    bool toolBarPinned() const;
    void setToolBarPinned(bool enable);

    bool pauseVideo() const;
    void setPauseVideo(bool enable);

    bool pauseAudio() const;
    void setPauseAudio(bool enable);

    bool waitForHost() const;
    void setWaitForHost(bool enable);

    QString locale() const;
    void setLocale(const QString& locale);

    QStringList addressList() const;
    void setAddressList(const QStringList& list);

    uint32_t sessionType() const;
    void setSessionType(uint32_t session_type);

    proto::desktop::Config desktopManageConfig() const;
    void setDesktopManageConfig(const proto::desktop::Config& config);

    proto::desktop::Config desktopViewConfig() const;
    void setDesktopViewConfig(const proto::desktop::Config& config);

    bool checkUpdates() const;
    void setCheckUpdates(bool check);

    // Always in lower case.
    QString updateServer() const;
    void setUpdateServer(const QString& server);

    // The publisher's public key (PEM) that update packages must be signed with; empty when
    // none is configured, and then no update is installed.
    QByteArray updatePublisherKey() const;
    void setUpdatePublisherKey(const QByteArray& key_pem);

    bool isOneTimePasswordChecked() const;
    void setOneTimePasswordChecked(bool checked);

    QByteArray routerManagerState() const;
    void setRouterManagerState(const QByteArray& state);

    QString displayName() const;
    void setDisplayName(const QString& display_name);

    QByteArray fileManagerWindowGeometry() const;
    void setFileManagerWindowGeometry(const QByteArray& geometry);

    QByteArray fileManagerWindowState() const;
    void setFileManagerWindowState(const QByteArray& state);

    static QString defaultUpdateServer();
    static QString defaultRecordingPath();

private:
    proto::desktop::Config readDesktopConfig(const QString& key,
                                             proto::desktop::Config (*make_default)()) const;
    void writeDesktopConfig(const QString& key, const proto::desktop::Config& config);

    QSettings settings_;

    Q_DISABLE_COPY_MOVE(ClientSettings)
};

} // namespace client

#endif // CLIENT_CLIENT_SETTINGS_H
