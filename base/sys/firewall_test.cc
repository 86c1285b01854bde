#include "base/sys/firewall.h"

#include "base/sys/sys_root.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

namespace base::sys {
namespace {

// Exercises the nftables backend on this machine's real ruleset. Its rules are accept rules
// in the product's own table on unlikely ports, and every one it adds is removed again.
class NftFirewallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (isEmulated())
            GTEST_SKIP() << "KELTO_SYS_ROOT is set: the emulated firewall is in use";
        const QString nft = QStandardPaths::findExecutable(QStringLiteral("nft"));
        if (nft.isEmpty())
            GTEST_SKIP() << "nft is not installed";
        if (geteuid() != 0)
            GTEST_SKIP() << "nftables needs root";

        QProcess probe;
        probe.start(nft, { QStringLiteral("list"), QStringLiteral("tables") });
        if (!probe.waitForFinished(15000) || probe.exitCode() != 0)
            GTEST_SKIP() << "nft cannot read the ruleset here";

        firewall_ = Firewall::create();
        ASSERT_TRUE(firewall_);
        suffix_ = QString::number(QCoreApplication::applicationPid());
    }

    void TearDown() override
    {
        if (!firewall_)
            return;
        QList<FirewallRule> rules;
        firewall_->rules(&rules);
        for (const FirewallRule& rule : rules)
        {
            if (rule.name.endsWith(suffix_))
                firewall_->remove(rule.handle);
        }
    }

    FirewallRule makeRule(const QString& name, const QString& port) const
    {
        FirewallRule rule;
        rule.name = name + QLatin1Char(' ') + suffix_;
        rule.application = QStringLiteral("/opt/kelto/kelto-host");
        rule.description = QStringLiteral("Allow incoming TCP connections");
        rule.local_ports = port;
        return rule;
    }

    std::optional<FirewallRule> find(uint64_t handle)
    {
        QList<FirewallRule> rules;
        EXPECT_TRUE(firewall_->rules(&rules));
        for (const FirewallRule& rule : rules)
        {
            if (rule.handle == handle)
                return rule;
        }
        return std::nullopt;
    }

    std::unique_ptr<Firewall> firewall_;
    QString suffix_;
};

TEST_F(NftFirewallTest, AddedRuleReadsBackAndRemovalSparesOtherRules)
{
    FirewallRule ours = makeRule(QStringLiteral("Kelto Test Host"), QStringLiteral("65010"));
    FirewallRule other = makeRule(QStringLiteral("Other Test App"), QStringLiteral("65011"));
    other.application = QStringLiteral("/usr/bin/other app");
    ASSERT_TRUE(firewall_->add(&ours));
    ASSERT_TRUE(firewall_->add(&other));
    ASSERT_NE(ours.handle, 0u);
    ASSERT_NE(other.handle, ours.handle);

    std::optional<FirewallRule> read = find(ours.handle);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->name, ours.name);
    EXPECT_TRUE(Firewall::isSameApplication(read->application, ours.application));
    EXPECT_EQ(read->description, ours.description);
    EXPECT_EQ(read->local_ports, ours.local_ports);

    EXPECT_TRUE(firewall_->remove(ours.handle));
    EXPECT_FALSE(find(ours.handle).has_value());
    std::optional<FirewallRule> survivor = find(other.handle);
    ASSERT_TRUE(survivor.has_value());
    EXPECT_TRUE(Firewall::isSameApplication(survivor->application, other.application));

    EXPECT_TRUE(firewall_->remove(other.handle));
    // A handle that is gone is reported, not ignored.
    EXPECT_FALSE(firewall_->remove(other.handle));
}

// The program lies deeper than a comment holds: the rule still goes in, with the program's
// short form, and reads back as that program's rule.
TEST_F(NftFirewallTest, RuleOfADeepProgramFitsItsComment)
{
    FirewallRule rule = makeRule(QStringLiteral("Kelto Deep Host"), QStringLiteral("65013"));
    while (rule.application.size() < 220)
        rule.application += QStringLiteral("/deep_install_folder");
    rule.application += QStringLiteral("/kelto_all_in_one");
    ASSERT_TRUE(firewall_->add(&rule));
    std::optional<FirewallRule> read = find(rule.handle);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->name, rule.name);
    EXPECT_TRUE(read->application.startsWith(QStringLiteral("kelto_all_in_one#")));
    EXPECT_TRUE(Firewall::isSameApplication(read->application, rule.application));
    EXPECT_EQ(read->local_ports, rule.local_ports);
}

TEST_F(NftFirewallTest, UnrepresentableRuleNeverReachesTheRuleset)
{
    struct Case
    {
        const char* what;
        QString port;
        QString description;
    };
    const Case kCases[] = {
        { "port 0", QStringLiteral("0"), QStringLiteral("plain") },
        { "port range", QStringLiteral("65010-65012"), QStringLiteral("plain") },
        { "quote closing the comment", QStringLiteral("65012"), QStringLiteral("x\" drop") },
        { "field separator", QStringLiteral("65012"), QStringLiteral("a|b") },
    };

    for (const Case& test_case : kCases)
    {
        SCOPED_TRACE(test_case.what);
        FirewallRule rule = makeRule(QStringLiteral("Refused"), test_case.port);
        rule.description = test_case.description;
        EXPECT_FALSE(firewall_->add(&rule));
    }

    QList<FirewallRule> rules;
    ASSERT_TRUE(firewall_->rules(&rules));
    for (const FirewallRule& rule : rules)
        EXPECT_FALSE(rule.name.endsWith(suffix_)) << rule.name.toStdString();
}

TEST(FirewallRuleTest, WhatAnNftablesCommentMustHoldWhole)
{
    QString deep = QStringLiteral("/opt");
    while (deep.size() < 300)
        deep += QStringLiteral("/folder");
    struct Case
    {
        const char* what;
        QString name;
        QString application;
        QString description;
        bool representable;
    };
    const Case kCases[] = {
        { "short program", QStringLiteral("Kelto Host Service"), QStringLiteral("/opt/kelto/kelto"),
          QStringLiteral("Allow incoming TCP connections"), true },
        { "program 300 characters deep", QStringLiteral("Kelto Host Service"), deep + QStringLiteral("/kelto"),
          QStringLiteral("Allow incoming TCP connections"), true },
        { "long description is shortened", QStringLiteral("Kelto Host Service"), deep,
          QString(200, QLatin1Char('d')), true },
        { "name too long to find again", QString(120, QLatin1Char('n')), QStringLiteral("/opt/kelto/kelto"),
          QStringLiteral("plain"), false },
    };
    for (const Case& test_case : kCases)
    {
        SCOPED_TRACE(test_case.what);
        FirewallRule rule;
        rule.name = test_case.name;
        rule.application = test_case.application;
        rule.description = test_case.description;
        rule.local_ports = QStringLiteral("8050");
        EXPECT_EQ(Firewall::isRepresentable(rule), test_case.representable);
    }

    const QString short_form = Firewall::shortApplication(deep + QStringLiteral("/kelto"));
    EXPECT_TRUE(short_form.startsWith(QStringLiteral("kelto#")));
    EXPECT_LT(short_form.size(), 50);
    EXPECT_TRUE(Firewall::isSameApplication(short_form, deep + QStringLiteral("/kelto")));
    EXPECT_FALSE(Firewall::isSameApplication(short_form, QStringLiteral("/usr/bin/kelto")));
}

} // namespace
} // namespace base::sys
