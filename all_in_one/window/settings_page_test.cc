#include "all_in_one/window/settings_page.h"

#include "all_in_one/window/all_in_one_settings.h"
#include "all_in_one/window/settings_general_tab.h"
#include "all_in_one/window/settings_local_device_tab.h"
#include "all_in_one/window/settings_remote_control_tab.h"
#include "all_in_one/window/settings_users_tab.h"
#include "base/peer/user_list.h"
#include "client/testing/modal_helpers.h"
#include "host/system_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QJsonObject>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Row = std::pair<const char*, QJsonValue>;

QJsonValue valueAt(const AllInOneSettings& settings, const char* path)
{
    QJsonValue value = settings.tree();
    for (const QString& key : QString::fromLatin1(path).split(QLatin1Char('.')))
        value = value.toObject().value(key);
    return value;
}

// A value of the same type that differs from |value|.
QJsonValue otherThan(const QJsonValue& value)
{
    if (value.isBool())
        return !value.toBool();
    if (value.isDouble())
        return value.toInt() + 1;
    return QString(value.toString() + QStringLiteral("-old"));
}

class SettingsTabTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Settings of a file of their own holding |rows|.
    AllInOneSettings settingsWith(const char* name, const std::vector<Row>& rows)
    {
        AllInOneSettings settings(dir_.filePath(QString::fromLatin1(name)));
        for (const auto& [path, value] : rows)
            settings.setValue(QString::fromLatin1(path), value);
        return settings;
    }

    // Shows |rows| in |tab| and stores the tab into settings of another file, which must then
    // hold every row.
    template <class Tab>
    void expectRoundTrip(Tab* tab, const std::vector<Row>& rows)
    {
        const AllInOneSettings source = settingsWith("source.json", rows);
        tab->show(source);
        AllInOneSettings target(dir_.filePath(QStringLiteral("target.json")));
        for (const auto& [path, value] : rows)
            target.setValue(QString::fromLatin1(path), otherThan(value));
        tab->store(&target);
        for (const auto& [path, value] : rows)
            EXPECT_EQ(valueAt(target, path), value) << path;
    }

    QTemporaryDir dir_;
};

TEST_F(SettingsTabTest, GeneralTabRoundTrip)
{
    kelto::SettingsGeneralTab tab;
    tab.showTheme(2);
    expectRoundTrip(&tab, {
        { "general.locale", "de" },
        { "general.theme", 2 },
        { "general.router.enabled", true },
        { "general.router.address", "router.example" },
        { "general.router.port", 9060 },
        { "general.router.client_auth.username", "operator" },
        { "general.update.check_updates", false },
        { "general.update.auto_update", false },
        { "general.update.update_server", "https://updates.example" },
        { "general.update.check_frequency_days", 14 },
    });
}

TEST_F(SettingsTabTest, GeneralTabCarriesTheRouterSecrets)
{
    AllInOneSettings source(dir_.filePath(QStringLiteral("source.json")));
    ASSERT_TRUE(source.setRouterPassword(QStringLiteral("r0uter-pw")));
    const QByteArray key = QByteArray(32, '\x5a').toHex();
    source.setRouterPublicKey(key);
    ASSERT_FALSE(source.routerPublicKey().isEmpty());

    kelto::SettingsGeneralTab tab;
    tab.show(source);
    AllInOneSettings target(dir_.filePath(QStringLiteral("target.json")));
    EXPECT_TRUE(tab.store(&target));
    EXPECT_EQ(target.routerPassword(), QStringLiteral("r0uter-pw"));
    EXPECT_EQ(target.routerPublicKey(), source.routerPublicKey());
}

TEST_F(SettingsTabTest, RemoteControlTabRoundTrip)
{
    kelto::SettingsRemoteControlTab tab;
    expectRoundTrip(&tab, {
        { "client.session_type", 4 },
        { "client.display_name", "Lab" },
        { "client.one_time_password_checked", true },
        { "client.desktop.auto_scrolling", false },
        { "client.desktop.pause_audio", true },
        { "client.desktop.pause_video", true },
        { "client.desktop.send_key_combinations", false },
        { "client.desktop.toolbar_pinned", true },
        { "client.desktop.scale", 80 },
    });
}

TEST_F(SettingsTabTest, LocalDeviceTabRoundTrip)
{
    kelto::SettingsLocalDeviceTab tab;
    expectRoundTrip(&tab, {
        { "general.start_with_windows", true },
        { "host.tcp_port", 9100 },
        { "host.one_time_sessions", 50 },
        { "host.password_mode", 1 },
        { "host.security.one_time_password.enabled", false },
        { "host.security.one_time_password.length", 12 },
    });
}

// A value its control cannot show is stored back as it was until the person changes the control;
// from then on the control's own value is stored.
TEST_F(SettingsTabTest, ValuesTheControlsCannotShowSurviveUntilChanged)
{
    kelto::SettingsGeneralTab general;
    kelto::SettingsRemoteControlTab remote_control;
    kelto::SettingsLocalDeviceTab local_device;
    struct Case
    {
        QWidget* tab;
        const char* path;
        QJsonValue unshowable;
        const char* control;
        int changed_to; // A number box's value, or a list's index.
        QJsonValue stored_after_change;
    };
    const Case cases[] = {
        { &general, "general.locale", "xx", "languageList", 8, "de" },
        { &general, "general.router.port", 70000, "routerPortSpin", 9000, 9000 },
        { &general, "general.update.check_frequency_days", 90, "updateFrequencySpin", 3, 3 },
        { &remote_control, "client.session_type", 3, "sessionTypeList", 1, 2 },
        { &remote_control, "client.desktop.scale", 33, "scaleList", 1, 100 },
        { &local_device, "host.tcp_port", 0, "tcpPortSpin", 8100, 8100 },
        { &local_device, "host.security.one_time_password.length", 40, "oneTimePasswordLengthSpin", 10, 10 },
        { &local_device, "host.password_mode", 7, "authModeList", 1, 1 },
    };
    auto show = [&](const Case& c, const AllInOneSettings& settings) {
        if (c.tab == &general)
            general.show(settings);
        else if (c.tab == &remote_control)
            remote_control.show(settings);
        else
            local_device.show(settings);
    };
    auto store = [&](const Case& c, AllInOneSettings* settings) {
        if (c.tab == &general)
            general.store(settings);
        else if (c.tab == &remote_control)
            remote_control.store(settings);
        else
            local_device.store(settings);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        AllInOneSettings settings = settingsWith("unshown.json", { { c.path, c.unshowable } });
        show(c, settings);
        store(c, &settings);
        EXPECT_EQ(valueAt(settings, c.path), c.unshowable);

        QWidget* control = c.tab->findChild<QWidget*>(QString::fromLatin1(c.control));
        ASSERT_NE(control, nullptr);
        if (auto* spin = qobject_cast<QSpinBox*>(control))
            spin->setValue(c.changed_to);
        else
            qobject_cast<QComboBox*>(control)->setCurrentIndex(c.changed_to);
        store(c, &settings);
        EXPECT_EQ(valueAt(settings, c.path), c.stored_after_change);
    }
}

// Turning the temporary password off while it is the mode in use first saves that, then moves to
// the fixed password and saves again.
TEST_F(SettingsTabTest, LocalDeviceTabLeavesTheTemporaryModeWithTheTemporaryPassword)
{
    kelto::SettingsLocalDeviceTab tab;
    AllInOneSettings live = settingsWith("mode.json", { { "host.password_mode", 0 },
                                                        { "host.security.one_time_password.enabled", true } });
    tab.show(live);
    QStringList saves;
    int refreshes = 0;
    tab.setApplyNow(&live, [&]() {
        saves.append(QStringLiteral("enabled %1 mode %2")
                         .arg(valueAt(live, "host.security.one_time_password.enabled").toBool())
                         .arg(live.passwordMode()));
        return true;
    });
    QObject::connect(&tab, &kelto::SettingsLocalDeviceTab::sig_refreshPassword, &tab, [&]() { ++refreshes; });

    tab.findChild<QCheckBox*>(QStringLiteral("oneTimePasswordBox"))->setChecked(false);
    EXPECT_EQ(saves, (QStringList{ QStringLiteral("enabled 0 mode 0"), QStringLiteral("enabled 0 mode 1") }));
    EXPECT_FALSE(tab.findChild<QComboBox*>(QStringLiteral("authModeList"))->isEnabled());
    EXPECT_EQ(refreshes, 0);

    // A mode shown from elsewhere saves nothing.
    saves.clear();
    tab.showPasswordMode(0);
    EXPECT_TRUE(saves.isEmpty());

    // Picking the temporary password saves it and asks for a new one.
    tab.showPasswordMode(1);
    tab.findChild<QComboBox*>(QStringLiteral("authModeList"))->setCurrentIndex(0);
    EXPECT_EQ(saves, QStringList{ QStringLiteral("enabled 0 mode 0") });
    EXPECT_EQ(refreshes, 1);
}

TEST_F(SettingsTabTest, UsersTabListsTheAccountsOfTheFileItWasShown)
{
    const QString path = dir_.filePath(QStringLiteral("users.json"));
    kelto::SettingsUsersTab tab;
    tab.show(AllInOneSettings(path));
    tab.refresh();
    ASSERT_EQ(tab.userTree()->topLevelItemCount(), 1);
    EXPECT_EQ(tab.userTree()->topLevelItem(0)->text(0), QStringLiteral("No users configured"));

    host::SystemSettings system_settings(path);
    std::unique_ptr<base::UserList> users = system_settings.userList();
    base::User alice = base::User::create(QStringLiteral("alice"), QStringLiteral("Passw0rd"));
    ASSERT_TRUE(alice.isValid());
    alice.flags = base::User::FLAG_ENABLED;
    users->add(alice);
    system_settings.setUserList(*users);
    ASSERT_TRUE(system_settings.save());

    tab.refresh();
    ASSERT_EQ(tab.userTree()->topLevelItemCount(), 1);
    EXPECT_EQ(tab.userTree()->topLevelItem(0)->text(0), QStringLiteral("alice"));
}

// The account's session types in the tab's order (the shell before port forwarding) and its own
// words: the dialog's check boxes and the account tree's list.
TEST_F(SettingsTabTest, UsersTabShowsTheSessionTypesInItsOrderAndWords)
{
    const QString path = dir_.filePath(QStringLiteral("users.json"));
    kelto::SettingsUsersTab tab;
    tab.show(AllInOneSettings(path));

    host::SystemSettings system_settings(path);
    std::unique_ptr<base::UserList> users = system_settings.userList();
    base::User bob = base::User::create(QStringLiteral("bob"), QStringLiteral("Passw0rd"));
    ASSERT_TRUE(bob.isValid());
    bob.flags = base::User::FLAG_ENABLED;
    bob.sessions = 2 | 16 | 32 | 64;
    users->add(bob);
    system_settings.setUserList(*users);
    ASSERT_TRUE(system_settings.save());

    tab.refresh();
    ASSERT_EQ(tab.userTree()->topLevelItemCount(), 1);
    EXPECT_EQ(tab.userTree()->topLevelItem(0)->text(2),
              QStringLiteral("Desktop View, Text Chat, Remote Terminal, Port Forwarding"));

    QStringList boxes;
    bool seen = false;
    client::testing::handleNextModal<QDialog>([&](QDialog* dialog) {
        seen = true;
        for (const QCheckBox* box : dialog->findChildren<QCheckBox*>())
            boxes.append(box->objectName() + QLatin1Char(' ') + box->text());
        dialog->reject();
    });
    tab.addUser();
    ASSERT_TRUE(seen);
    EXPECT_EQ(boxes, (QStringList{ QStringLiteral("sessionBox1 🖥️ Desktop Control"),
                                   QStringLiteral("sessionBox2 👁️ Desktop View"),
                                   QStringLiteral("sessionBox4 📁 File Transfer"),
                                   QStringLiteral("sessionBox8 📊 System Information"),
                                   QStringLiteral("sessionBox16 💬 Text Chat"),
                                   QStringLiteral("sessionBox64 🖱️ Remote Terminal"),
                                   QStringLiteral("sessionBox32 🔄 Port Forwarding") }));
}

} // namespace
