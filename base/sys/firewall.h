// Inbound firewall rules for the host's listening port. Two backends: nftables (table
// "inet kelto", chain "input"; a rule's name, application and description live in its
// comment, since nftables cannot match an application; the program in its short form, so the
// comment's 128 bytes hold it whatever the install folder) when nft is installed and the process
// is root, and an emulated one that keeps <sys root>/firewall.json. Rules are addressed by
// handle. Every field of a rule is checked before it is added; a rule that cannot be
// represented is refused. Objects are not shared between threads.

#ifndef BASE_SYS_FIREWALL_H
#define BASE_SYS_FIREWALL_H

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace base::sys {

struct FirewallRule
{
    QString name;
    QString description;
    QString application;
    uint32_t protocol = 6;   // TCP.
    uint32_t direction = 1;  // Inbound.
    bool enabled = true;
    QString local_ports;     // A port number as decimal text.
    int32_t profiles = 0x7FFFFFFF;
    uint32_t action = 1;     // Allow.
    uint64_t handle = 0;     // Set by the backend.
};

class Firewall
{
public:
    virtual ~Firewall() = default;

    // The backend for this machine; null (with a log line) when no firewall can be managed.
    static std::unique_ptr<Firewall> create();

    // False when the rules cannot be read; |rules| is then empty.
    virtual bool rules(QList<FirewallRule>* rules) = 0;
    // Adds |rule| and sets its handle. False when a field is invalid or the add fails.
    virtual bool add(FirewallRule* rule) = 0;
    virtual bool remove(uint64_t handle) = 0;

    // Checks every field; false names nothing, the caller logs. The application may be a path of
    // any length: a rule keeps its short form (see shortApplication()).
    static bool isRepresentable(const FirewallRule& rule);

    // What a rule of nftables keeps of the program |application|: its file name and a hash of
    // its full path ("kelto_all_in_one#<16 hex digits>"), short whatever the install folder.
    static QString shortApplication(const QString& application);
    // True when |stored|, an application as a backend gives it back (the full path or its
    // short form), is the program |application|; paths match in their letter case too.
    static bool isSameApplication(const QString& stored, const QString& application);

    // Longest file name kept in a short form.
    static constexpr qsizetype kMaxShortNameSize = 32;
};

} // namespace base::sys

#endif // BASE_SYS_FIREWALL_H
