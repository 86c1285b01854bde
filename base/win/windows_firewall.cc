#include "base/win/windows_firewall.h"

#include "base/logging.h"

#include <QDir>

namespace base {

WindowsFirewall::WindowsFirewall(const QString& application_path)
    : firewall_(sys::Firewall::create()),
      application_path_(QDir::toNativeSeparators(application_path))
{
    if (!firewall_)
        LOG(ERROR) << "CreateInstance failed: no firewall backend";
}

WindowsFirewall::~WindowsFirewall() = default;

bool WindowsFirewall::addTcpRule(const QString& name, const QString& description, int port)
{
    if (!isValid())
        return false;
    // Repeated starts must not pile up rules, and a stale rule that cannot go is a failure.
    if (!deleteRuleByName(name))
        return false;

    sys::FirewallRule rule;
    rule.name = name;
    rule.description = description;
    rule.application = application_path_;
    rule.protocol = 6;
    rule.direction = 1;
    rule.enabled = true;
    rule.local_ports = QString::number(port);
    rule.profiles = 0x7FFFFFFF;
    rule.action = 1;

    if (!sys::Firewall::isRepresentable(rule))
    {
        LOG(ERROR) << "put_LocalPorts failed: the rule cannot be represented (port" << port << ")";
        return false;
    }
    if (!firewall_->add(&rule))
    {
        LOG(ERROR) << "Add failed:" << "the firewall did not take the rule for port" << port;
        return false;
    }
    return true;
}

QList<sys::FirewallRule> WindowsFirewall::rulesForApplication()
{
    QList<sys::FirewallRule> result;
    if (!isValid())
        return result;
    QList<sys::FirewallRule> rules;
    if (!firewall_->rules(&rules))
    {
        LOG(ERROR) << "get__NewEnum failed";
        return result;
    }
    for (const sys::FirewallRule& rule : rules)
    {
        // The full path, or the short form that nftables keeps of it.
        if (sys::Firewall::isSameApplication(rule.application, application_path_))
            result.append(rule);
    }
    return result;
}

bool WindowsFirewall::deleteRuleByName(const QString& name)
{
    bool all_deleted = true;
    for (const sys::FirewallRule& rule : rulesForApplication())
    {
        if (rule.name.compare(name, Qt::CaseInsensitive) == 0)
            all_deleted = deleteRule(rule) && all_deleted;
    }
    return all_deleted;
}

bool WindowsFirewall::deleteRule(const sys::FirewallRule& rule)
{
    if (!isValid())
        return false;
    if (!firewall_->remove(rule.handle))
    {
        LOG(ERROR) << "Remove failed for rule" << rule.name << "handle" << rule.handle;
        return false;
    }
    return true;
}

} // namespace base
