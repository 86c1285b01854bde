// Lists of the machine that the system enumerators walk: Samba shares (smb.conf), accounts and
// groups (passwd, group, shadow), CUPS printers (printers.conf), IPv4 sockets with their owning
// processes (/proc/net, /proc/<pid>/fd), network interfaces and the IPv4 routing table. File
// readers work below sysfsRoot() so tests can use fake trees; an absent source gives an empty
// list. Each parser of file text is exposed for tests. Every function is reentrant.

#ifndef BASE_SYS_SYSTEM_LISTS_H
#define BASE_SYS_SYSTEM_LISTS_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace base::sys {

// Share types with the values of the Windows share table.
enum ShareType : uint32_t
{
    SHARE_TYPE_DISK = 0,
    SHARE_TYPE_PRINTER = 1,
    SHARE_TYPE_DEVICE = 2,
    SHARE_TYPE_IPC = 3,
    SHARE_TYPE_TEMPORARY = 0x40000000,
    SHARE_TYPE_SPECIAL = 0x80000000,
};

struct NetShare
{
    QString name;
    uint32_t type = SHARE_TYPE_DISK;
    QString comment;
    QString path;
    uint32_t current_uses = 0;  // Samba's live connections are not read: 0.
    uint32_t max_uses = 0xFFFFFFFF;  // "max connections"; 0xFFFFFFFF = unlimited.

    bool operator==(const NetShare& other) const = default;
};

// The share sections of smb.conf text ([global] is none). "printable = yes" makes a printer
// share; "IPC$" an IPC share.
QList<NetShare> parseSmbConf(const QByteArray& text);
// <sysfsRoot>/etc/samba/smb.conf.
QList<NetShare> netShares();

struct Account
{
    QString name;
    uint32_t uid = 0;
    uint32_t gid = 0;
    QString full_name;  // The first GECOS field.
    QString comment;    // The fifth GECOS field ("other").
    QString home_dir;
    // From shadow, when readable.
    bool disabled = false;           // The account expired (its expiry day has come).
    bool password_locked = false;    // Password login locked ("!"); other logins may still work.
    bool password_expired = false;   // Change forced (last change 0) or maximum age passed.
    bool dont_expire_password = false;
    bool password_cant_change = false;  // Minimum age above the maximum age.
    // From lastlog and wtmp: seconds since the Unix epoch of the last login, 0 for none
    // recorded; nullopt when the machine keeps neither record readable.
    std::optional<int64_t> last_logon;

    bool operator==(const Account& other) const = default;
};

struct Group
{
    QString name;
    uint32_t gid = 0;
    QStringList members;

    bool operator==(const Group& other) const = default;
};

QList<Account> parsePasswd(const QByteArray& text);
QList<Group> parseGroup(const QByteArray& text);
// Applies shadow text to |accounts|; |today| is days since 1970-01-01.
void applyShadow(const QByteArray& text, int64_t today, QList<Account>* accounts);
// The last login of |uid| in lastlog content read from |file| (a record per uid); nullopt when
// the file cannot be read, 0 when it holds no login for |uid|.
std::optional<int64_t> lastLogon(const QString& file, uint32_t uid);
// The latest login of each user name among the records of wtmp content (the newest 8 MiB).
QHash<QString, int64_t> parseWtmpLogins(const QByteArray& content);

// <sysfsRoot>/etc/passwd (with shadow applied when readable), people only: uid 1000 and above
// except nobody (65534).
QList<Account> localUsers();
// <sysfsRoot>/etc/group.
QList<Group> localGroups();
// The groups of |account|: its primary group, then the groups that list it as a member.
QStringList groupsOfUser(const Account& account, const QList<Group>& groups);

struct Printer
{
    QString name;
    bool is_default = false;
    bool is_shared = false;
    QString port;    // DeviceURI.
    QString driver;  // MakeModel.
    QString info;

    bool operator==(const Printer& other) const = default;
};

// The <Printer> and <DefaultPrinter> sections of CUPS's printers.conf text.
QList<Printer> parsePrintersConf(const QByteArray& text);
// <sysfsRoot>/etc/cups/printers.conf.
QList<Printer> printers();

struct SocketRow
{
    uint32_t local_address = 0;   // As the kernel stores it: the first octet in the lowest byte.
    uint16_t local_port = 0;      // Host order.
    uint32_t remote_address = 0;
    uint16_t remote_port = 0;
    uint32_t state = 0;           // The kernel's TCP state (0x01 established .. 0x0B closing).
    uint64_t inode = 0;

    bool operator==(const SocketRow& other) const = default;
};

// Rows of /proc/net/tcp or /proc/net/udp text (IPv4); lines that do not read are skipped.
QList<SocketRow> parseSocketTable(const QByteArray& text);
// <sysfsRoot>/proc/net/tcp or udp.
QList<SocketRow> socketTable(bool tcp);
// Socket inode -> process id, from the descriptors of every process below |proc_root|.
QHash<uint64_t, int64_t> socketOwners(const QString& proc_root);
// <proc_root>/<pid>/comm; empty when gone.
QString processComm(const QString& proc_root, int64_t pid);

struct NetInterface
{
    QString name;
    QString driver;        // The bound driver of the interface's device; empty for virtual ones.
    uint32_t arp_type = 0; // /sys/class/net/<if>/type.
    bool wireless = false;
    QByteArray mac;        // The hardware address bytes.
    uint64_t speed = 0;    // Bits per second; 0 when unknown.
    struct Address
    {
        QString ip;
        uint32_t prefix_length = 0;
    };
    QList<Address> addresses;  // IPv4.
    QStringList gateways;      // IPv4 default and other gateways of the interface.
};

// The interfaces with their IPv4 addresses (getifaddrs) and the sysfs facts.
QList<NetInterface> netInterfaces();
// Name servers of <sysfsRoot>/etc/resolv.conf text.
QStringList parseResolvConf(const QByteArray& text);
QStringList dnsServers();

struct Route
{
    QString iface;
    uint32_t destination = 0;  // As stored: the first octet in the lowest byte.
    uint32_t gateway = 0;
    uint32_t mask = 0;
    uint32_t metric = 0;

    bool operator==(const Route& other) const = default;
};

QList<Route> parseRouteTable(const QByteArray& text);
// <sysfsRoot>/proc/net/route.
QList<Route> routes();

} // namespace base::sys

#endif // BASE_SYS_SYSTEM_LISTS_H
