#include "client/client_settings.h"
#include "client/window/client_settings_dialog.h"
#include "client/window/client_window.h"
#include "client/desktop/desktop_config_dialog.h"
#include "client/router_settings.h"
#include "client/window/update_settings_dialog.h"

#include "base/json_settings_format.h"
#include "base/testing/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

namespace client {
namespace {

// Answers every modal widget of type T that appears while it lives, by calling |answer|.
template <typename T>
class ModalAnswerer
{
public:
    explicit ModalAnswerer(std::function<void(T*)> answer) : answer_(std::move(answer))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this]() {
            if (++polls_ > 500)
            {
                timer_.stop();
                return;
            }
            if (T* target = qobject_cast<T*>(QApplication::activeModalWidget()))
            {
                ++answered_;
                answer_(target);
            }
        });
        timer_.start();
    }

    int answered() const { return answered_; }

private:
    std::function<void(T*)> answer_;
    QTimer timer_;
    int polls_ = 0;
    int answered_ = 0;
};

QSettings routerStore()
{
    return QSettings(base::JsonSettingsFormat::format(), QSettings::UserScope,
                     QStringLiteral("kelto"), QStringLiteral("router_config"));
}

void clearStores()
{
    ClientSettings settings;
    QSettings(base::JsonSettingsFormat::format(), QSettings::UserScope, "kelto", "client").clear();
    routerStore().clear();
}

class ClientWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearStores();
        // No update check at start: these tests are about connecting.
        ClientSettings().setCheckUpdates(false);
    }

    std::unique_ptr<ClientWindow> makeWindow()
    {
        auto window = std::make_unique<ClientWindow>();
        window->setConnectorForTesting([this](const Config& config) {
            configs_.append(config);
            return true;
        });
        return window;
    }

    static QComboBox* addressBox(ClientWindow& window)
    {
        return window.findChild<QComboBox*>("combo_address");
    }

    static void connectTo(ClientWindow& window, const QString& text)
    {
        addressBox(window)->setEditText(text);
        window.connectToHost();
    }

    QList<Config> configs_;
};

TEST_F(ClientWindowTest, AddressesConnectDirectlyAndBadOnesAreRefused)
{
    struct Case
    {
        const char* entry;
        bool accepted;
        const char* host;
        uint16_t port;
    } cases[] = {
        { "192.168.1.10", true, "192.168.1.10", 8050 },
        { "192.168.1.10:9000", true, "192.168.1.10", 9000 },
        { "[fe80::1]:9000", true, "fe80::1", 9000 },
        { "host-1.example", true, "host-1.example", 8050 },
        { "bad host!", false, "", 0 },
        { "", false, "", 0 },
        { "host:0", false, "", 0 },
    };
    auto window = makeWindow();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.entry);
        configs_.clear();
        const QStringList history_before = ClientSettings().addressList();
        ModalAnswerer<QMessageBox> warnings([](QMessageBox* box) {
            EXPECT_EQ(box->text(), "An invalid computer address was entered.");
            box->button(QMessageBox::Ok)->click();
        });

        connectTo(*window, c.entry);
        if (c.accepted)
        {
            ASSERT_EQ(configs_.size(), 1);
            EXPECT_EQ(configs_[0].address_or_id, c.host);
            EXPECT_EQ(configs_[0].port, c.port);
            EXPECT_FALSE(configs_[0].router_config.has_value());
            EXPECT_EQ(ClientSettings().addressList().value(0), c.entry);
            EXPECT_EQ(warnings.answered(), 0);
        }
        else
        {
            EXPECT_TRUE(configs_.isEmpty());
            EXPECT_EQ(warnings.answered(), 1);
            EXPECT_EQ(ClientSettings().addressList(), history_before);
        }
    }
}

TEST_F(ClientWindowTest, HostIdGoesThroughTheRouter)
{
    RouterConfig router;
    router.address = "router.example";
    router.port = 9100;
    router.username = "alice";
    router.password = "secret";
    RouterSettings().setRouterConfig(router);

    auto window = makeWindow();
    connectTo(*window, "123456789");
    ASSERT_EQ(configs_.size(), 1);
    EXPECT_EQ(configs_[0].address_or_id, "123456789");
    ASSERT_TRUE(configs_[0].router_config.has_value());
    EXPECT_EQ(*configs_[0].router_config, router);
    EXPECT_EQ(ClientSettings().addressList().value(0), "123456789");
}

TEST_F(ClientWindowTest, HistoryKeepsFifteenNewestAndMovesRepeatsToTheTop)
{
    auto window = makeWindow();
    for (int i = 0; i < 20; ++i)
        connectTo(*window, QStringLiteral("host%1").arg(i));

    QStringList stored = ClientSettings().addressList();
    ASSERT_EQ(stored.size(), ClientWindow::kMaxHistorySize);
    EXPECT_EQ(stored.first(), "host19");
    EXPECT_EQ(stored.last(), "host5");
    EXPECT_EQ(addressBox(*window)->count(), 20);

    connectTo(*window, "host10");
    stored = ClientSettings().addressList();
    EXPECT_EQ(stored.first(), "host10");
    EXPECT_EQ(stored.count("host10"), 1);
    EXPECT_EQ(addressBox(*window)->count(), 20);

    // Another letter case is another entry.
    connectTo(*window, "HOST10");
    EXPECT_EQ(ClientSettings().addressList().mid(0, 2), (QStringList{ "HOST10", "host10" }));

    // A new window starts with the stored history, newest selected.
    auto reopened = makeWindow();
    EXPECT_EQ(addressBox(*reopened)->count(), ClientWindow::kMaxHistorySize);
    EXPECT_EQ(addressBox(*reopened)->currentText(), "HOST10");
}

TEST_F(ClientWindowTest, SessionTypeAndDesktopConfigsPersist)
{
    {
        auto window = makeWindow();
        auto* types = window->findChild<QComboBox*>("combo_session_type");
        auto* config_button = window->findChild<QPushButton*>("button_session_config");
        ASSERT_EQ(types->count(), 7);
        EXPECT_EQ(types->currentData().toUInt(), 1u);

        types->setCurrentIndex(types->findData(4));
        EXPECT_FALSE(config_button->isEnabled());
        types->setCurrentIndex(types->findData(2));
        EXPECT_TRUE(config_button->isEnabled());

        // The configuration dialog's OK stores what it emitted.
        proto::desktop::Config emitted;
        ModalAnswerer<DesktopConfigDialog> answer([&emitted](DesktopConfigDialog* dialog) {
            QObject::connect(dialog, &DesktopConfigDialog::sig_configChanged,
                             [&emitted](const proto::desktop::Config& config) { emitted = config; });
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            ASSERT_NE(buttons, nullptr);
            buttons->button(QDialogButtonBox::Ok)->click();
        });
        window->sessionConfigButtonPressed();
        ASSERT_EQ(answer.answered(), 1);
        EXPECT_EQ(ClientSettings().desktopViewConfig().SerializeAsString(), emitted.SerializeAsString());

        connectTo(*window, "10.0.0.1");
        ASSERT_EQ(configs_.size(), 1);
        EXPECT_EQ(configs_[0].session_type, 2u);
    }

    auto reopened = makeWindow();
    EXPECT_EQ(reopened->findChild<QComboBox*>("combo_session_type")->currentData().toUInt(), 2u);
}

TEST(UpdateSettingsDialogTest, DefaultsCustomServerAndLowerCasing)
{
    clearStores();
    {
        UpdateSettingsDialog dialog;
        auto* check = dialog.findChild<QCheckBox*>("checkbox_check_updates");
        auto* custom = dialog.findChild<QCheckBox*>("checkbox_custom_server");
        auto* edit = dialog.findChild<QLineEdit*>("edit_server");
        EXPECT_TRUE(check->isChecked());
        EXPECT_FALSE(custom->isChecked());
        EXPECT_FALSE(edit->isEnabled());
        EXPECT_EQ(edit->text(), ClientSettings::defaultUpdateServer());

        custom->setChecked(true);
        EXPECT_TRUE(edit->isEnabled());
        edit->setText("HTTPS://Updates.Example.ORG/Path");
        check->setChecked(false);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }
    EXPECT_EQ(ClientSettings().updateServer(), "https://updates.example.org/path");
    EXPECT_FALSE(ClientSettings().checkUpdates());

    {
        UpdateSettingsDialog dialog;
        auto* custom = dialog.findChild<QCheckBox*>("checkbox_custom_server");
        auto* edit = dialog.findChild<QLineEdit*>("edit_server");
        EXPECT_TRUE(custom->isChecked());
        EXPECT_TRUE(edit->isEnabled());
        // Unchecking puts the built-in address back; Cancel stores nothing.
        custom->setChecked(false);
        EXPECT_EQ(edit->text(), ClientSettings::defaultUpdateServer());
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    }
    EXPECT_EQ(ClientSettings().updateServer(), "https://updates.example.org/path");
}

class ClientSettingsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { clearStores(); }

    // Fills the router tab, presses OK and returns the warning shown (empty when none).
    QString submit(bool enabled, const QString& address, const QString& username,
                   const QString& password, bool* accepted)
    {
        ClientSettingsDialog dialog;
        dialog.findChild<QCheckBox*>("checkbox_enable_router")->setChecked(enabled);
        dialog.findChild<QLineEdit*>("edit_address")->setText(address);
        dialog.findChild<QLineEdit*>("edit_username")->setText(username);
        dialog.findChild<QLineEdit*>("edit_password")->setText(password);
        QString warning;
        ModalAnswerer<QMessageBox> answer([&warning](QMessageBox* box) {
            warning = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        dialog.findChild<QDialogButtonBox*>("buttonbox")->button(QDialogButtonBox::Ok)->click();
        *accepted = dialog.result() == QDialog::Accepted;
        return warning;
    }
};

TEST_F(ClientSettingsDialogTest, FreshStoreShowsDefaultsWithRouterOff)
{
    ClientSettingsDialog dialog;
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("checkbox_enable_router")->isChecked());
    for (const char* name : { "label_address", "edit_address", "label_username", "edit_username",
                              "label_password", "edit_password" })
        EXPECT_FALSE(dialog.findChild<QWidget*>(name)->isEnabled()) << name;
    EXPECT_TRUE(dialog.findChild<QWidget*>("edit_display_name")->isEnabled());
    const RouterConfig defaults;
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edit_address")->text(), defaults.address);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edit_username")->text(), defaults.username);

    dialog.findChild<QCheckBox*>("checkbox_enable_router")->setChecked(true);
    EXPECT_TRUE(dialog.findChild<QWidget*>("edit_password")->isEnabled());
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edit_display_name")->maxLength(), 16);
}

TEST_F(ClientSettingsDialogTest, ValidationTable)
{
    struct Case
    {
        const char* name;
        bool enabled;
        const char* address;
        const char* username;
        const char* password;
        const char* warning;
    } cases[] = {
        { "router on, all valid", true, "router-1:9000", "alice", "secret", "" },
        { "bad address", true, "bad host!", "alice", "secret", "An invalid router address was entered." },
        { "empty password with router on", true, "router-1", "alice", "", "Password cannot be empty." },
        { "user name with a space while off", false, "", "a b", "", "The user name can not be empty" },
        { "router off, all empty", false, "", "", "", "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool accepted = false;
        const QString warning = submit(c.enabled, c.address, c.username, c.password, &accepted);
        if (*c.warning == '\0')
            EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
        else
            EXPECT_TRUE(warning.startsWith(QLatin1String(c.warning))) << warning.toStdString();
        EXPECT_EQ(accepted, QLatin1String(c.warning).isEmpty());
    }

    // The first case stored the router; the last left it as it was and only switched it off.
    const RouterConfig stored = RouterSettings().routerConfig();
    EXPECT_EQ(stored.address, "router-1");
    EXPECT_EQ(stored.port, 9000);
    EXPECT_EQ(stored.username, "alice");
    EXPECT_EQ(stored.password, "secret");
    EXPECT_FALSE(routerStore().value("enabled").toBool());

    // A stored non-default port is shown with the address.
    ClientSettingsDialog dialog;
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edit_address")->text(), "router-1:9000");
}

} // namespace
} // namespace client
