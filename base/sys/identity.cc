#include "base/sys/identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace base::sys {

namespace {

// setfsuid() returns the previous id and never fails visibly; a second call with an invalid
// id (-1) reads the current value without changing it.
uint32_t currentFsUid()
{
    return static_cast<uint32_t>(syscall(SYS_setfsuid, static_cast<uid_t>(-1)));
}

uint32_t currentFsGid()
{
    return static_cast<uint32_t>(syscall(SYS_setfsgid, static_cast<gid_t>(-1)));
}

} // namespace

uint32_t effectiveUserId()
{
    return geteuid();
}

uint32_t effectiveGroupId()
{
    return getegid();
}

bool isElevated()
{
    return geteuid() == 0;
}

QString userNameOf(uint32_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* result = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
        return QString();
    return QString::fromLocal8Bit(result->pw_name);
}

bool userIdsOf(const QString& name, uint32_t* uid, uint32_t* gid)
{
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* result = nullptr;
    const QByteArray encoded = name.toLocal8Bit();
    if (getpwnam_r(encoded.constData(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
        return false;
    *uid = result->pw_uid;
    *gid = result->pw_gid;
    return true;
}

std::vector<uint32_t> groupsOfUser(uint32_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
    {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return { found->pw_gid };
    }
    groups.resize(static_cast<size_t>(count));
    return std::vector<uint32_t>(groups.begin(), groups.end());
}

bool isAdministrator(uint32_t uid)
{
    if (uid == 0)
        return true;
    std::vector<char> buffer(16384);
    for (uint32_t gid : groupsOfUser(uid))
    {
        group entry;
        group* found = nullptr;
        if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
            continue;
        const QByteArray name(found->gr_name);
        if (name == "sudo" || name == "wheel" || name == "admin")
            return true;
    }
    return false;
}

bool setThreadFileIds(uint32_t uid, uint32_t gid)
{
    // Group first: once the user id is dropped, the group may no longer be changeable.
    syscall(SYS_setfsgid, static_cast<gid_t>(gid));
    syscall(SYS_setfsuid, static_cast<uid_t>(uid));
    if (currentFsUid() != uid || currentFsGid() != gid)
    {
        resetThreadFileIds();
        return false;
    }
    return true;
}

bool resetThreadFileIds()
{
    syscall(SYS_setfsuid, geteuid());
    syscall(SYS_setfsgid, getegid());
    return currentFsUid() == geteuid() && currentFsGid() == getegid();
}

uint32_t threadFileUserId()
{
    return currentFsUid();
}

} // namespace base::sys
