// Inbound firewall rules for the host's listening port. Two backends: nftables (table
// "inet kelto", chain "input"; a rule's name, application and description live in its
// comment, since nftables cannot match an application) when nft is installed and the process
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

    // Checks every field; false names nothing, the caller logs.
    static bool isRepresentable(const FirewallRule& rule);
};

} // namespace base::sys

#endif // BASE_SYS_FIREWALL_H
