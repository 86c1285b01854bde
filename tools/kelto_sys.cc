// kelto-sys: drives the emulated operating-system backends from scripts and tests.
//
//   kelto-sys session list
//   kelto-sys session add <user> <display> [--remote]        prints the new session's id
//   kelto-sys session connect|disconnect|lock|unlock|logoff <id>
//   kelto-sys service list
//   kelto-sys power requests|log
//   kelto-sys firewall list
//   kelto-sys bootcfg set <element> <value> | deletevalue <element> | show
//
// Every command but bootcfg and session needs KELTO_SYS_ROOT: the tool never changes a real
// system otherwise. Without it, "session" (as root) acts on the machine's session registry, the
// one the service reads when logind does not answer: "sudo kelto-sys session add alice :1"
// registers the X display :1 of alice as the console session.
// bootcfg is the boot configuration tool of the safe-mode switch and keeps its record below
// the sys root (or the layer's default root). Exit codes: 0 done, 1 failed, 2 bad usage.

#include "base/sys/boot_config.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/firewall.h"
#include "base/sys/local_service_manager.h"
#include "base/sys/power_actions.h"
#include "base/sys/sessions.h"
#include "base/sys/sys_root.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <unistd.h>

namespace {

using namespace base::sys;

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

int usage()
{
    err() << "usage: kelto-sys session|service|power|firewall|bootcfg ... (see the source)\n";
    return 2;
}

const char* stateName(uint32_t state)
{
    static const char* const kNames[] = { "active", "connected", "connect-query", "shadow", "disconnected",
                                          "idle", "listen", "reset", "down", "init" };
    return state < 10 ? kNames[state] : "unknown";
}

bool parseId(const QString& text, uint32_t* id)
{
    bool ok = false;
    *id = text.toUInt(&ok);
    return ok;
}

int sessionCommand(const QStringList& args)
{
    EmulatedSessions sessions;
    if (args.isEmpty())
        return usage();
    const QString& command = args[0];

    if (command == QLatin1String("list") && args.size() == 1)
    {
        for (const SessionRecord& record : sessions.enumerate())
        {
            out() << record.id << ' ' << record.name << ' ' << stateName(record.state) << ' '
                  << (record.user.isEmpty() ? QStringLiteral("-") : record.user) << ' ' << record.display
                  << (record.locked ? " locked" : "") << '\n';
        }
        return 0;
    }
    if (command == QLatin1String("add") && (args.size() == 3 || args.size() == 4))
    {
        const bool remote = args.size() == 4 && args[3] == QLatin1String("--remote");
        if (args.size() == 4 && !remote)
            return usage();
        const uint32_t id = sessions.add(args[1], args[2], remote);
        if (id == kInvalidSessionId)
            return 1;
        out() << id << '\n';
        return 0;
    }

    uint32_t id = 0;
    if (args.size() != 2 || !parseId(args[1], &id))
        return usage();
    bool done;
    if (command == QLatin1String("connect"))
        done = sessions.connect(id);
    else if (command == QLatin1String("disconnect"))
        done = sessions.disconnect(id);
    else if (command == QLatin1String("lock"))
        done = sessions.lock(id);
    else if (command == QLatin1String("unlock"))
        done = sessions.unlock(id);
    else if (command == QLatin1String("logoff"))
        done = sessions.logoff(id);
    else
        return usage();
    return done ? 0 : 1;
}

int serviceCommand(const QStringList& args)
{
    if (args != QStringList{ QStringLiteral("list") })
        return usage();
    LocalServiceManager manager;
    for (const ServiceEntry& entry : manager.enumerate(ServiceManager::KIND_SERVICES))
    {
        out() << entry.config.name << " state=" << entry.status.state << " pid=" << entry.status.pid
              << " path=" << entry.config.binary_path << '\n';
    }
    return 0;
}

int powerCommand(const QStringList& args)
{
    if (args == QStringList{ QStringLiteral("requests") })
    {
        for (const QString& request : DisplayKeepAwake::activeRequests())
            out() << request << '\n';
        return 0;
    }
    if (args == QStringList{ QStringLiteral("log") })
    {
        for (const QString& line : PowerActions::recordedRequests())
            out() << line << '\n';
        return 0;
    }
    return usage();
}

int firewallCommand(const QStringList& args)
{
    if (args != QStringList{ QStringLiteral("list") })
        return usage();
    std::unique_ptr<Firewall> firewall = Firewall::create();
    QList<FirewallRule> rules;
    if (!firewall || !firewall->rules(&rules))
        return 1;
    for (const FirewallRule& rule : rules)
    {
        out() << rule.handle << " \"" << rule.name << "\" tcp/" << rule.local_ports << ' '
              << rule.application << '\n';
    }
    return 0;
}

int bootcfgCommand(const QStringList& args)
{
    if (args == QStringList{ QStringLiteral("show") })
    {
        const QString value = BootConfig::value(QStringLiteral("safeboot"));
        out() << "safeboot " << (value.isEmpty() ? QStringLiteral("-") : value) << '\n';
        return 0;
    }
    const int result = BootConfig::runTool(args);
    return result == 1 ? usage() : result;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage();

    const QString area = args[0];
    const QStringList rest = args.mid(1);
    if (area == QLatin1String("bootcfg"))
        return bootcfgCommand(rest);

    if (area == QLatin1String("session"))
    {
        // Without KELTO_SYS_ROOT: the machine's own session registry (below /var/lib/kelto-sys),
        // which the service reads when logind does not answer. Only root changes it, and only
        // where it is in use.
        if (!isEmulated())
        {
            if (::geteuid() != 0)
            {
                err() << "kelto-sys: the machine's session registry belongs to root; run it with sudo\n";
                return 2;
            }
            if (Sessions::isLogindRunning())
            {
                err() << "kelto-sys: logind answers on this machine and the service takes its sessions; "
                         "the registry is not used\n";
                return 2;
            }
        }
        return sessionCommand(rest);
    }
    if (!isEmulated())
    {
        err() << "kelto-sys: KELTO_SYS_ROOT is not set; refusing to touch this machine\n";
        return 2;
    }
    if (area == QLatin1String("service"))
        return serviceCommand(rest);
    if (area == QLatin1String("power"))
        return powerCommand(rest);
    if (area == QLatin1String("firewall"))
        return firewallCommand(rest);
    return usage();
}
