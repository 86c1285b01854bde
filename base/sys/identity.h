// The identity of the process and of its threads: effective user, elevation, user names, and
// per-thread impersonation for file access (raw setfsuid/setfsgid, which change only the
// calling thread, unlike the C library's set*id wrappers that change every thread).

#ifndef BASE_SYS_IDENTITY_H
#define BASE_SYS_IDENTITY_H

#include <QString>

#include <cstdint>
#include <vector>

namespace base::sys {

// The user a thread can take on: ids below 0 mean "no user".
struct UserToken
{
    int64_t uid = -1;
    int64_t gid = -1;
    bool isValid() const { return uid >= 0 && gid >= 0; }
};

uint32_t effectiveUserId();
uint32_t effectiveGroupId();

// Elevated = running as root.
bool isElevated();

// The login name of |uid|; empty when unknown.
QString userNameOf(uint32_t uid);
// The uid and primary gid of |name|; false when unknown.
bool userIdsOf(const QString& name, uint32_t* uid, uint32_t* gid);

// An administrator: root, or a member of the group "sudo", "wheel" or "admin".
bool isAdministrator(uint32_t uid);
// The supplementary groups of user |uid| (its primary group included); empty when unknown.
std::vector<uint32_t> groupsOfUser(uint32_t uid);

// File accesses of the calling thread use |uid| and |gid| from now on. False when the ids
// could not be taken (only root may take another user's ids).
bool setThreadFileIds(uint32_t uid, uint32_t gid);
// Back to the process's effective ids. False when that fails.
bool resetThreadFileIds();
// The ids the calling thread's file accesses use.
uint32_t threadFileUserId();

} // namespace base::sys

#endif // BASE_SYS_IDENTITY_H
