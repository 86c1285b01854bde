#include "host/debug_info.h"

#include "base/logging.h"
#include "base/logging_environment.h"
#include "base/sys/host_info.h"
#include "base/sys/identity.h"
#include "base/sys/sessions.h"
#include "base/win/security_helpers.h"
#include "base/win/session_info.h"
#include "base/win/windows_version.h"
#include "host/build_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <grp.h>
#include <unistd.h>

#include <map>
#include <vector>

namespace host {

namespace {

const char kSeparator[] = "#####################################################";

// Values of /proc/meminfo in bytes, by name; empty when the file cannot be read.
std::map<QString, uint64_t> readMemInfo()
{
    std::map<QString, uint64_t> values;
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines)
    {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QList<QByteArray> parts = line.mid(colon + 1).simplified().split(' ');
        bool ok = false;
        const uint64_t value = parts.value(0).toULongLong(&ok);
        if (!ok)
            continue;
        const bool kilobytes = parts.size() > 1 && parts[1] == "kB";
        values[QString::fromLatin1(line.left(colon))] = kilobytes ? value * 1024 : value;
    }
    return values;
}

// The process's mapped virtual memory (VmSize) in bytes; 0 when unknown.
uint64_t processVirtualSize()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines)
    {
        if (line.startsWith("VmSize:"))
            return line.mid(7).simplified().split(' ').value(0).toULongLong() * 1024;
    }
    return 0;
}

uint64_t toMiB(uint64_t bytes)
{
    return bytes >> 20;
}

// Root, or a member of the administrators' group of the system ("sudo" on Debian).
bool isAdministrator()
{
    if (base::sys::isElevated())
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgroups(count, groups.data()) < 0)
    {
        LOG(ERROR) << "CheckTokenMembership failed:" << "getgroups" << base::lastSystemErrorString();
        return false;
    }
    for (gid_t gid : groups)
    {
        const struct group* entry = ::getgrgid(gid);
        if (entry && (qstrcmp(entry->gr_name, "sudo") == 0 || qstrcmp(entry->gr_name, "wheel") == 0))
            return true;
    }
    return false;
}

void printMemory()
{
    const std::map<QString, uint64_t> info = readMemInfo();
    auto value = [&info](const char* name) -> uint64_t {
        auto it = info.find(QLatin1String(name));
        return it == info.end() ? 0 : it->second;
    };
    if (info.empty() || !info.count(QStringLiteral("MemTotal")))
    {
        LOG(ERROR) << "GlobalMemoryStatusEx failed:" << "no MemTotal in /proc/meminfo";
        return;
    }

    LOG(INFO) << "Total physical memory:" << toMiB(value("MemTotal")) << "MB (free:"
              << toMiB(value("MemAvailable")) << "MB)";

    const uint64_t commit_limit = value("CommitLimit");
    const uint64_t committed = value("Committed_AS");
    // Linux has no page file: its nearest measure is the commit limit (swap plus the share of
    // memory that may be promised) and what is promised of it.
    LOG(INFO) << "Total page file:" << toMiB(commit_limit) << "MB (free:"
              << toMiB(commit_limit > committed ? commit_limit - committed : 0) << "MB)"
              << "(CommitLimit less Committed_AS of /proc/meminfo)";

    // The user half of a 48-bit address space.
    const uint64_t total_virtual = (sizeof(void*) == 8) ? (uint64_t(1) << 47) : (uint64_t(3) << 30);
    const uint64_t used_virtual = processVirtualSize();
    LOG(INFO) << "Total virtual memory:" << toMiB(total_virtual) << "MB (free:"
              << toMiB(total_virtual > used_virtual ? total_virtual - used_virtual : 0) << "MB)";
}

void printSession(base::sys::Sessions* sessions)
{
    if (!sessions)
    {
        LOG(ERROR) << "ProcessIdToSessionId failed";
        return;
    }
    const uint32_t session_id = sessions->sessionOfProcess(QCoreApplication::applicationPid());
    if (session_id == 0)
    {
        // Session 0 holds the service and the commands run from a root shell: no login session
        // has that number, so there is nothing to look up and nothing has failed.
        LOG(INFO) << "Process session ID:" << session_id;
        LOG(INFO) << "Running outside every login session (no login session has a process of this one's)";
        return;
    }
    base::SessionInfo session_info(session_id);
    if (!session_info.isValid())
    {
        LOG(ERROR) << "Unable to get session info";
        return;
    }

    LOG(INFO) << "Process session ID:" << session_id;
    LOG(INFO) << "Running in user session:" << session_info.userName();
    LOG(INFO) << "Session connect state:" << session_info.connectState();
    LOG(INFO) << "WinStation name:" << session_info.winStationName();
    LOG(INFO) << "Domain name:" << session_info.domain();
    LOG(INFO) << "User Locked:" << session_info.isUserLocked();
}

// The DRM cards stand for the video adapters.
void printVideoAdapters()
{
    LOG(INFO) << "Video adapters";
    LOG(INFO) << kSeparator;
    const QDir dir(base::sys::sysfsRoot() + QStringLiteral("/sys/class/drm"));
    const QStringList cards =
        dir.entryList({ QStringLiteral("card[0-9]*") }, QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    // A machine without a kernel graphics driver (a server, a container) has no adapters to
    // list; nothing has failed.
    if (!dir.exists())
        LOG(INFO) << "No video adapters:" << dir.path() << "does not exist";
    for (const QString& card : cards)
    {
        if (card.contains(QLatin1Char('-')))
            continue;
        auto read = [&](const char* name) {
            QFile file(dir.filePath(card + QStringLiteral("/device/") + QLatin1String(name)));
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
        };
        const QByteArray vendor = read("vendor");
        const QByteArray device = read("device");
        if (vendor.isEmpty() && device.isEmpty())
            continue;
        LOG(INFO) << card << vendor << device << "(" << "video memory:"
                  << toMiB(read("mem_info_vram_total").toULongLong()) << "MB" << ", system memory:" << 0
                  << "MB" << ", shared memory:" << 0 << "MB" << ")";
    }
    LOG(INFO) << kSeparator;
}

// The login sessions' X displays stand for the window stations.
void printWindowStations(base::sys::Sessions* sessions)
{
    LOG(INFO) << "WindowStation list";
    LOG(INFO) << kSeparator;
    if (!sessions)
    {
        LOG(ERROR) << "EnumWindowStationsW failed";
    }
    else
    {
        for (const base::sys::SessionRecord& record : sessions->enumerate())
            LOG(INFO) << record.display << "(desktops:" << record.name << ")";
    }
    LOG(INFO) << kSeparator;
}

} // namespace

void printDebugInfo(int options)
{
    LOG(INFO) << "Version:" << KELTO_HOST_BUILD_VERSION << " (arch: " << QSysInfo::buildCpuArchitecture() << ")";
    LOG(INFO) << "Git branch:" << KELTO_HOST_BUILD_BRANCH;
    LOG(INFO) << "Git commit:" << KELTO_HOST_BUILD_COMMIT;
    LOG(INFO) << "Qt version:" << QT_VERSION_STR;
    LOG(INFO) << "Command line:" << QCoreApplication::arguments();
    LOG(INFO) << "OS:" << base::operatingSystemName() << "(version:" << base::OSInfo::kernel32BaseVersion()
              << "arch:" << base::OSInfo::instance().architectureName() << ")";
    LOG(INFO) << "CPU:" << base::processorName() << "(vendor:" << base::processorVendor()
              << "packages:" << base::countProcessorRelationships(3)
              << "cores:" << base::countProcessorRelationships(0)
              << "threads:" << base::sys::logicalProcessorCount() << ")";

    printMemory();

    std::unique_ptr<base::sys::Sessions> sessions = base::sys::Sessions::create();
    printSession(sessions.get());

    const QString user_name = base::sys::userNameOf(base::sys::effectiveUserId());
    if (user_name.isEmpty())
        LOG(ERROR) << "GetUserNameW failed:" << "no account of user ID" << base::sys::effectiveUserId();
    const bool administrator = isAdministrator();
    LOG(INFO) << "Running as user:" << user_name.left(64);
    LOG(INFO) << "Member of admins group:" << (administrator ? "Yes" : "No");
    LOG(INFO) << "Process elevated:" << (base::isProcessElevated() ? "Yes" : "No");
    LOG(INFO) << "Active console session ID:"
              << (sessions ? sessions->consoleSessionId() : base::sys::kInvalidSessionId);
    LOG(INFO) << "Computer name:" << base::computerName();

    if (options & DEBUG_INFO_VIDEO_ADAPTERS)
        printVideoAdapters();
    if (options & DEBUG_INFO_WINDOW_STATIONS)
        printWindowStations(sessions.get());

    LOG(INFO) << "Environment variables:" << base::environmentForLog();
}

} // namespace host
