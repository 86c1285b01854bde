#include "base/win/windows_firewall.h"

#include "base/sys/power_actions.h"
#include "base/sys/scoped_sys_root.h"
#include "base/win/power_controller.h"
#include "base/win/sleep_blocker.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace base {
namespace {

const QString kRuleName = QStringLiteral("Kelto Host Service");
const QString kRuleDescription = QStringLiteral("Allow incoming TCP connections");
const QString kApplication = QStringLiteral("/opt/kelto/kelto");

QString runTool(const QStringList& args)
{
    QProcess tool;
    tool.start(QStringLiteral(KELTO_SYS_TOOL), args);
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        return QStringLiteral("<failed>");
    return QString::fromUtf8(tool.readAllStandardOutput());
}

class WindowsFirewallTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }

    // Adds a rule as another program (or a person) would.
    void addForeignRule(const QString& name, const QString& application, const QString& port)
    {
        sys::FirewallRule rule;
        rule.name = name;
        rule.application = application;
        rule.local_ports = port;
        ASSERT_TRUE(sys::Firewall::create()->add(&rule));
    }

    sys::ScopedSysRoot root_;
};

TEST_F(WindowsFirewallTest, HostRuleIsReplacedNotPiledUp)
{
    addForeignRule(kRuleName, QStringLiteral("/usr/bin/other"), QStringLiteral("9000"));

    WindowsFirewall firewall(kApplication);
    ASSERT_TRUE(firewall.isValid());
    ASSERT_TRUE(firewall.addTcpRule(kRuleName, kRuleDescription, 8050));
    ASSERT_TRUE(firewall.addTcpRule(kRuleName, kRuleDescription, 8051));

    const QList<sys::FirewallRule> ours = firewall.rulesForApplication();
    ASSERT_EQ(ours.size(), 1);
    EXPECT_EQ(ours[0].name, kRuleName);
    EXPECT_EQ(ours[0].description, kRuleDescription);
    EXPECT_EQ(ours[0].local_ports, "8051");
    EXPECT_EQ(ours[0].protocol, 6u);
    EXPECT_EQ(ours[0].direction, 1u);
    EXPECT_EQ(ours[0].action, 1u);
    EXPECT_EQ(ours[0].profiles, 0x7FFFFFFF);

    EXPECT_TRUE(firewall.deleteRuleByName(kRuleName));
    EXPECT_TRUE(firewall.rulesForApplication().isEmpty());

    // The other program's rule of the same name is untouched.
    QList<sys::FirewallRule> all;
    ASSERT_TRUE(sys::Firewall::create()->rules(&all));
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].application, "/usr/bin/other");
    EXPECT_TRUE(runTool({ "firewall", "list" }).contains("\"Kelto Host Service\" tcp/9000 /usr/bin/other"));
}

TEST_F(WindowsFirewallTest, HandMadeRulesAndLetterCase)
{
    // Rule names match whatever their letter case; paths do not, because on this system a path
    // in other letters is another program.
    addForeignRule(kRuleName, kApplication, QStringLiteral("1000"));
    addForeignRule(kRuleName.toUpper(), kApplication, QStringLiteral("1003"));
    addForeignRule(kRuleName.toUpper(), kApplication.toUpper(), QStringLiteral("1001"));
    addForeignRule(QStringLiteral("Something else"), kApplication, QStringLiteral("1002"));

    WindowsFirewall firewall(kApplication);
    EXPECT_EQ(firewall.rulesForApplication().size(), 3);
    EXPECT_TRUE(firewall.deleteRuleByName(kRuleName));
    const QList<sys::FirewallRule> left = firewall.rulesForApplication();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].name, "Something else");

    // The other program's rule survives the deletion of ours.
    QList<sys::FirewallRule> all;
    ASSERT_TRUE(sys::Firewall::create()->rules(&all));
    ASSERT_EQ(all.size(), 2);
    bool other_kept = false;
    for (const sys::FirewallRule& rule : all)
        other_kept |= rule.application == kApplication.toUpper() && rule.local_ports == "1001";
    EXPECT_TRUE(other_kept);
}

TEST_F(WindowsFirewallTest, RulesThatCannotBeRepresented)
{
    WindowsFirewall firewall(kApplication);
    struct Case { const char* what; QString name; QString description; int port; } cases[] = {
        { "port zero", kRuleName, kRuleDescription, 0 },
        { "port too large", kRuleName, kRuleDescription, 70000 },
        { "quote in name", QStringLiteral("a\"b"), kRuleDescription, 8050 },
        { "separator in description", kRuleName, QStringLiteral("a|b"), 8050 },
        { "empty name", QString(), kRuleDescription, 8050 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(firewall.addTcpRule(c.name, c.description, c.port));
    }
    EXPECT_TRUE(firewall.rulesForApplication().isEmpty());
}

// A program installed in a deep folder: its rule is added, found again by name and follows a
// port change, as for a program in a short folder.
TEST_F(WindowsFirewallTest, RuleOfAProgramInstalledDeepIsAddedAndFoundAgain)
{
    QString application = QStringLiteral("/opt");
    while (application.size() < 220)
        application += QStringLiteral("/a_company_or_product_folder");
    application += QStringLiteral("/bin/kelto_all_in_one");

    WindowsFirewall firewall(application);
    ASSERT_TRUE(firewall.addTcpRule(kRuleName, kRuleDescription, 8050));
    ASSERT_TRUE(firewall.addTcpRule(kRuleName, kRuleDescription, 8060));
    const QList<sys::FirewallRule> ours = firewall.rulesForApplication();
    ASSERT_EQ(ours.size(), 1);
    EXPECT_EQ(ours[0].local_ports, "8060");

    // Another program of the same file name elsewhere is another program.
    EXPECT_TRUE(WindowsFirewall(QStringLiteral("/usr/bin/kelto_all_in_one")).rulesForApplication().isEmpty());

    EXPECT_TRUE(firewall.deleteRuleByName(kRuleName));
    EXPECT_TRUE(firewall.rulesForApplication().isEmpty());
}

TEST_F(WindowsFirewallTest, PowerActionsAreRecorded)
{
    EXPECT_TRUE(PowerController::shutdown());
    EXPECT_TRUE(PowerController::reboot());
    const QStringList requests = sys::PowerActions::recordedRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[0].endsWith(" shutdown force"));
    EXPECT_TRUE(requests[1].endsWith(" reboot force"));

    {
        SleepBlocker blocker;
        EXPECT_TRUE(blocker.isValid());
        EXPECT_TRUE(runTool({ "power", "requests" }).contains("display-required Kelto session is active"));
    }
    EXPECT_TRUE(sys::DisplayKeepAwake::activeRequests().isEmpty());
    EXPECT_TRUE(runTool({ "power", "log" }).contains("reboot force"));
}

} // namespace
} // namespace base
