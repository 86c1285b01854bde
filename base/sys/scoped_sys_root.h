// For tests: points KELTO_SYS_ROOT (and with it every emulated backend) at a fresh temporary
// folder for the object's lifetime and restores the previous value afterwards.

#ifndef BASE_SYS_SCOPED_SYS_ROOT_H
#define BASE_SYS_SCOPED_SYS_ROOT_H

#include <QByteArray>
#include <QTemporaryDir>

namespace base::sys {

class ScopedSysRoot
{
public:
    ScopedSysRoot()
        : old_value_(qgetenv("KELTO_SYS_ROOT")),
          had_value_(qEnvironmentVariableIsSet("KELTO_SYS_ROOT"))
    {
        qputenv("KELTO_SYS_ROOT", dir_.path().toLocal8Bit());
    }

    ~ScopedSysRoot()
    {
        if (had_value_)
            qputenv("KELTO_SYS_ROOT", old_value_);
        else
            qunsetenv("KELTO_SYS_ROOT");
    }

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    const QByteArray old_value_;
    const bool had_value_;

    Q_DISABLE_COPY_MOVE(ScopedSysRoot)
};

} // namespace base::sys

#endif // BASE_SYS_SCOPED_SYS_ROOT_H
