#include "client/system_info/task_manager_settings.h"

namespace client {

TaskManagerSettings::TaskManagerSettings()
    : settings_(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("kelto"),
                QStringLiteral("client"))
{
    // Nothing else.
}

TaskManagerSettings::~TaskManagerSettings() = default;

QByteArray TaskManagerSettings::windowState() const
{
    return settings_.value(QStringLiteral("TaskManager/WindowState")).toByteArray();
}

void TaskManagerSettings::setWindowState(const QByteArray& state)
{
    settings_.setValue(QStringLiteral("TaskManager/WindowState"), state);
}

QByteArray TaskManagerSettings::processColumnState() const
{
    return settings_.value(QStringLiteral("TaskManager/ProcessColumnState")).toByteArray();
}

void TaskManagerSettings::setProcessColumnState(const QByteArray& state)
{
    settings_.setValue(QStringLiteral("TaskManager/ProcessColumnState"), state);
}

QByteArray TaskManagerSettings::serviceColumnState() const
{
    return settings_.value(QStringLiteral("TaskManager/ServiceColumnState")).toByteArray();
}

void TaskManagerSettings::setServiceColumnState(const QByteArray& state)
{
    settings_.setValue(QStringLiteral("TaskManager/ServiceColumnState"), state);
}

QByteArray TaskManagerSettings::userColumnState() const
{
    return settings_.value(QStringLiteral("TaskManager/UserColumnState")).toByteArray();
}

void TaskManagerSettings::setUserColumnState(const QByteArray& state)
{
    settings_.setValue(QStringLiteral("TaskManager/UserColumnState"), state);
}

int TaskManagerSettings::updateSpeed() const
{
    return settings_.value(QStringLiteral("TaskManager/UpdateSpeed"), 1000).toInt();
}

void TaskManagerSettings::setUpdateSpeed(int speed)
{
    settings_.setValue(QStringLiteral("TaskManager/UpdateSpeed"), speed);
}

QString TaskManagerSettings::fileName() const
{
    return settings_.fileName();
}

void TaskManagerSettings::sync()
{
    settings_.sync();
}

} // namespace client
