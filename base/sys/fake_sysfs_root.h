// For tests: a temporary tree that stands in for the machine's /sys, /proc and /etc while the
// object lives (KELTO_SYSFS_ROOT points at it), with helpers to write files and links into it.

#ifndef BASE_SYS_FAKE_SYSFS_ROOT_H
#define BASE_SYS_FAKE_SYSFS_ROOT_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace base::sys {

class FakeSysfsRoot
{
public:
    FakeSysfsRoot()
        : old_value_(qgetenv("KELTO_SYSFS_ROOT")),
          had_value_(qEnvironmentVariableIsSet("KELTO_SYSFS_ROOT"))
    {
        qputenv("KELTO_SYSFS_ROOT", dir_.path().toLocal8Bit());
    }

    ~FakeSysfsRoot()
    {
        if (had_value_)
            qputenv("KELTO_SYSFS_ROOT", old_value_);
        else
            qunsetenv("KELTO_SYSFS_ROOT");
    }

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }

    // Writes |data| to |relative| (for example "sys/class/power_supply/BAT0/type").
    bool write(const QString& relative, const QByteArray& data) const
    {
        const QString file_path = dir_.filePath(relative);
        if (!QDir().mkpath(QFileInfo(file_path).path()))
            return false;
        QFile file(file_path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
    }

    // Makes |relative| a symbolic link to |target|.
    bool link(const QString& relative, const QString& target) const
    {
        const QString file_path = dir_.filePath(relative);
        return QDir().mkpath(QFileInfo(file_path).path()) && QFile::link(target, file_path);
    }

private:
    QTemporaryDir dir_;
    const QByteArray old_value_;
    const bool had_value_;

    Q_DISABLE_COPY_MOVE(FakeSysfsRoot)
};

} // namespace base::sys

#endif // BASE_SYS_FAKE_SYSFS_ROOT_H
