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

#include <cstdlib>
#include <vector>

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

// For tests running as root: the enclosed code acts with |user|'s effective user, group and only
// that group as supplementary group, as that user's own process would for file access; root's
// ids and groups come back when the object goes. Set for the whole process (every thread).
class ScopedEffectiveUser
{
public:
    explicit ScopedEffectiveUser(const ScratchUser& user)
    {
        const int count = ::getgroups(0, nullptr);
        if (count < 0)
            return;
        groups_.resize(static_cast<size_t>(count));
        if (::getgroups(count, groups_.data()) != count)
            return;
        const gid_t gid = user.gid();
        if (::setgroups(1, &gid) != 0)
            return;
        changed_ = true;
        ok_ = ::setegid(gid) == 0 && ::seteuid(user.uid()) == 0;
    }

    ~ScopedEffectiveUser()
    {
        if (!changed_)
            return;
        // Root first: only root may set the group and the groups back.
        if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(groups_.size(), groups_.data()) != 0)
            ::abort();
    }

    bool isValid() const { return ok_; }

private:
    std::vector<gid_t> groups_;
    bool changed_ = false;
    bool ok_ = false;

    ScopedEffectiveUser(const ScopedEffectiveUser&) = delete;
    ScopedEffectiveUser& operator=(const ScopedEffectiveUser&) = delete;
};

} // namespace base::sys

#endif // BASE_SYS_SCRATCH_USER_H
