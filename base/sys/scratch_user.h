// For tests: a throw-away local account that is not root, with a home folder of its own in a
// temporary directory. Creating accounts needs root: when the test does not run as root the
// object is invalid and skipReason() says why, for GTEST_SKIP. The account and its group are
// removed again when the object goes.

#ifndef BASE_SYS_SCRATCH_USER_H
#define BASE_SYS_SCRATCH_USER_H

#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace base::sys {

class ScratchUser
{
public:
    ScratchUser()
    {
        if (::geteuid() != 0)
        {
            reason_ = QStringLiteral("creating a scratch user needs root");
            return;
        }
        if (!home_.isValid())
        {
            reason_ = QStringLiteral("no temporary folder for the scratch user's home");
            return;
        }
        name_ = QStringLiteral("kelto_t%1").arg(QRandomGenerator::global()->bounded(1000000, 9999999));
        const int code = QProcess::execute(
            QStringLiteral("/usr/sbin/useradd"),
            { QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"), home_.path(),
              QStringLiteral("--shell"), QStringLiteral("/bin/sh"), QStringLiteral("--user-group"), name_ });
        struct passwd* entry = code == 0 ? ::getpwnam(name_.toLocal8Bit().constData()) : nullptr;
        if (!entry)
        {
            reason_ = QStringLiteral("useradd failed (exit code %1)").arg(code);
            name_.clear();
            return;
        }
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
        if (::chown(home_.path().toLocal8Bit().constData(), uid_, gid_) != 0)
            reason_ = QStringLiteral("cannot give the scratch user its home folder");
    }

    ~ScratchUser()
    {
        if (name_.isEmpty())
            return;
        // --force: a process the test left behind does not keep the account.
        QProcess::execute(QStringLiteral("/usr/sbin/userdel"), { QStringLiteral("--force"), name_ });
        if (::getgrnam(name_.toLocal8Bit().constData()))
            QProcess::execute(QStringLiteral("/usr/sbin/groupdel"), { name_ });
    }

    bool isValid() const { return reason_.isEmpty(); }
    std::string skipReason() const { return reason_.toStdString(); }

    const QString& name() const { return name_; }
    uint32_t uid() const { return uid_; }
    uint32_t gid() const { return gid_; }
    QString home() const { return home_.path(); }

private:
    QTemporaryDir home_;
    QString name_;
    QString reason_;
    uint32_t uid_ = 0;
    uint32_t gid_ = 0;

    ScratchUser(const ScratchUser&) = delete;
    ScratchUser& operator=(const ScratchUser&) = delete;
};

} // namespace base::sys

#endif // BASE_SYS_SCRATCH_USER_H
