// The task manager window's store: INI format, user scope, organisation "kelto", application
// "client" (a file apart from the JSON client store of the same names). GUI thread.

#ifndef CLIENT_SYSTEM_INFO_TASK_MANAGER_SETTINGS_H
#define CLIENT_SYSTEM_INFO_TASK_MANAGER_SETTINGS_H

#include <QByteArray>
#include <QSettings>

namespace client {

class TaskManagerSettings
{
public:
    TaskManagerSettings();
    ~TaskManagerSettings();

    QByteArray windowState() const;
    void setWindowState(const QByteArray& state);

    QByteArray processColumnState() const;
    void setProcessColumnState(const QByteArray& state);

    QByteArray serviceColumnState() const;
    void setServiceColumnState(const QByteArray& state);

    QByteArray userColumnState() const;
    void setUserColumnState(const QByteArray& state);

    // Refresh interval in milliseconds; 0 while refreshing is paused; 1000 by default.
    int updateSpeed() const;
    void setUpdateSpeed(int speed);

    QString fileName() const;
    void sync();

private:
    QSettings settings_;

    Q_DISABLE_COPY_MOVE(TaskManagerSettings)
};

} // namespace client

#endif // CLIENT_SYSTEM_INFO_TASK_MANAGER_SETTINGS_H
