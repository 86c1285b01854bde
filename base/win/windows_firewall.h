// The host's opening in the firewall: the inbound TCP rules that belong to one application
// path, added and removed by name. The host server makes one for the running executable when
// it starts ("Kelto Host Service", "Allow incoming TCP connections", its TCP port) and deletes
// the rules of that name when it is destroyed. Rules of other applications are never touched.
// Used on one thread.

#ifndef BASE_WIN_WINDOWS_FIREWALL_H
#define BASE_WIN_WINDOWS_FIREWALL_H

#include "base/sys/firewall.h"

#include <QList>
#include <QString>

#include <memory>

namespace base {

class WindowsFirewall
{
public:
    explicit WindowsFirewall(const QString& application_path);
    ~WindowsFirewall();

    bool isValid() const { return firewall_ != nullptr; }

    // Replaces the application's rules named |name| by one rule allowing |port|.
    bool addTcpRule(const QString& name, const QString& description, int port);
    // Deletes every rule of the application named |name|; false when one could not be deleted.
    bool deleteRuleByName(const QString& name);
    // The rules whose application equals the application path (ignoring letter case).
    QList<sys::FirewallRule> rulesForApplication();
    bool deleteRule(const sys::FirewallRule& rule);

private:
    std::unique_ptr<sys::Firewall> firewall_;
    const QString application_path_;

    Q_DISABLE_COPY_MOVE(WindowsFirewall)
};

} // namespace base

#endif // BASE_WIN_WINDOWS_FIREWALL_H
