// Walks over system lists for system information and the task manager: network shares,
// local groups, local users with their groups, printers, IPv4 TCP and UDP endpoints with their
// owning processes and network adapters; and the address texts they need. Each walk is built
// for one request, holds the state at construction and is walked once:
// while (!isAtEnd()) { read fields; advance(); }. Not shared between threads.

#ifndef BASE_WIN_SYSTEM_ENUMERATORS_H
#define BASE_WIN_SYSTEM_ENUMERATORS_H

#include "base/sys/system_lists.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <cstdint>

struct sockaddr;

namespace base {

class NetShareEnumerator
{
    Q_GADGET

public:
    enum class Type
    {
        UNKNOWN = 0,
        DISK = 1,
        PRINTER = 2,
        DEVICE = 3,
        IPC = 4,
        SPECIAL = 5,
        TEMPORARY = 6
    };
    Q_ENUM(Type)

    NetShareEnumerator();
    bool isAtEnd() const { return index_ >= shares_.size(); }
    void advance() { ++index_; }

    QString name() const { return shares_[index_].name; }
    Type type() const { return typeOf(shares_[index_].type); }
    uint32_t rawType() const { return shares_[index_].type; }
    QString description() const { return shares_[index_].comment; }
    QString localPath() const { return shares_[index_].path; }
    uint32_t currentUses() const { return shares_[index_].current_uses; }
    uint32_t maxUses() const { return shares_[index_].max_uses; }

    static Type typeOf(uint32_t raw_type);

private:
    QList<sys::NetShare> shares_;
    qsizetype index_ = 0;
};

class LocalGroupEnumerator
{
public:
    LocalGroupEnumerator();
    bool isAtEnd() const { return index_ >= groups_.size(); }
    void advance() { ++index_; }

    QString name() const { return groups_[index_].name; }
    // Linux groups carry no comment.
    QString comment() const { return QString(); }

private:
    QList<sys::Group> groups_;
    qsizetype index_ = 0;
};

class LocalUserEnumerator
{
public:
    LocalUserEnumerator();
    bool isAtEnd() const { return index_ >= users_.size(); }
    void advance() { ++index_; }

    const sys::Account& account() const { return users_[index_]; }
    // The groups of the current user with their comments, primary group first.
    QList<QPair<QString, QString>> groups() const;

private:
    QList<sys::Account> users_;
    QList<sys::Group> all_groups_;
    qsizetype index_ = 0;
};

class PrinterEnumerator
{
public:
    PrinterEnumerator();
    bool isAtEnd() const { return index_ >= printers_.size(); }
    void advance() { ++index_; }

    QString name() const { return printers_[index_].name; }
    bool isDefault() const { return printers_[index_].is_default; }
    bool isShared() const { return printers_[index_].is_shared; }
    QString portName() const { return printers_[index_].port; }
    QString driverName() const { return printers_[index_].driver; }
    // The queue is not read: 0.
    uint32_t jobsCount() const { return 0; }
    // A shared CUPS queue is shared under its own name.
    QString shareName() const { return isShared() ? name() : QString(); }

private:
    QList<sys::Printer> printers_;
    qsizetype index_ = 0;
};

class ConnectionEnumerator
{
public:
    enum class Mode
    {
        TCP,
        UDP
    };

    explicit ConnectionEnumerator(Mode mode);
    bool isAtEnd() const { return index_ >= rows_.size(); }
    void advance() { ++index_; }

    // The owning process of the current row; 0 when no process can be seen holding it.
    int64_t processId() const;
    // The command name of |pid|; empty when it is gone.
    QString processName(int64_t pid) const;
    uint32_t localAddress() const { return rows_[index_].local_address; }
    uint16_t localPort() const { return rows_[index_].local_port; }
    uint32_t remoteAddress() const { return rows_[index_].remote_address; }
    uint16_t remotePort() const { return rows_[index_].remote_port; }
    // The TCP state numbered as the Windows table numbers it (1 closed .. 12 delete).
    uint32_t state() const { return tcpStateOf(rows_[index_].state); }

    static uint32_t tcpStateOf(uint32_t kernel_state);

private:
    QString proc_root_;
    QList<sys::SocketRow> rows_;
    QHash<uint64_t, int64_t> owners_;
    qsizetype index_ = 0;
};

class AdapterEnumerator
{
public:
    AdapterEnumerator();
    bool isAtEnd() const { return index_ >= interfaces_.size(); }
    void advance() { ++index_; }

    const sys::NetInterface& current() const { return interfaces_[index_]; }
    // "00-1a-2b-3c-4d-5e" from the first six bytes; empty without a hardware address.
    QString macAddress() const;
    // The Windows interface-type number of the current adapter.
    uint32_t interfaceType() const;

    static QString macAddressOf(const QByteArray& address);

private:
    QList<sys::NetInterface> interfaces_;
    qsizetype index_ = 0;
};

// "a.b.c.d" with the lowest-order byte of |address| first.
QString ipv4ToString(uint32_t address);
// The address of a socket address as text; empty for null, a length of 0 or less, other
// families and failed conversions.
QString socketAddressToString(const sockaddr* address, int length);

} // namespace base

#endif // BASE_WIN_SYSTEM_ENUMERATORS_H
