#include "host/ui/config_dialog.h"

#include "base/peer/user_list.h"
#include "base/sys/scoped_sys_root.h"
#include "base/sys/service_manager.h"
#include "base/win/service_controller.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"
#include "host/testing/modal_answerer.h"
#include "host/ui/user_tree_item.h"
#include "proto/peer.pb.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>

namespace host {
namespace {

using testing::ModalAnswerer;

template <typename T>
T* child(QWidget* parent, const char* name)
{
    T* widget = parent->findChild<T*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

QPushButton* boxButton(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    return child<QDialogButtonBox>(dialog, "button_box")->button(which);
}

void click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Fills the password fields of a dialog that asks for them and presses OK.
ModalAnswerer::Handler fillPasswords(const QString& old_password, const QString& new_password)
{
    return [old_password, new_password](QWidget* modal) {
        if (auto* old_edit = modal->findChild<QLineEdit*>(QStringLiteral("edit_old_pass")))
            old_edit->setText(old_password);
        if (auto* pass = modal->findChild<QLineEdit*>(QStringLiteral("edit_pass")))
            pass->setText(old_password);
        if (auto* new_edit = modal->findChild<QLineEdit*>(QStringLiteral("edit_new_pass")))
            new_edit->setText(new_password);
        if (auto* repeat = modal->findChild<QLineEdit*>(QStringLiteral("edit_new_pass_repeat")))
            repeat->setText(new_password);
        modal->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))->button(QDialogButtonBox::Ok)->click();
    };
}

base::User makeUser(const char* name, uint32_t sessions)
{
    base::User user = base::User::create(QLatin1String(name), QStringLiteral("Pass-word1"));
    user.sessions = sessions;
    user.flags = base::User::FLAG_ENABLED;
    return user;
}

class ConfigDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(settings_dir_.isValid());
        ASSERT_TRUE(log_dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        ConfigDialog::setServiceCommandForTesting(
            QStringLiteral(KELTO_HOST_SERVICE_TEST_BODY),
            QStringLiteral("--log-dir ") + log_dir_.path() + QStringLiteral(" --settings-dir ") +
                settings_dir_.path());
        qputenv("KELTO_BOOTCFG_TOOL", KELTO_SYS_TOOL);

        SystemSettings settings;
        settings.setTcpPort(testing::freeLocalPort());
        base::UserList users;
        users.add(makeUser("alice", proto::peer::SESSION_TYPE_DESKTOP_VIEW));
        users.setSeedKey(QByteArray(SystemSettings::kSeedKeySize, '\x5a'));
        settings.setUserList(users);
        ASSERT_TRUE(settings.save());
    }

    void TearDown() override
    {
        const QString name = QLatin1String(ConfigDialog::kServiceName);
        if (base::ServiceController::isStarted(name) && !base::ServiceController::open(name).stop())
        {
            base::sys::ServiceStatus status;
            if (base::sys::ServiceManager::create()->queryStatus(name, &status) == 0 && status.pid > 0)
                ::kill(static_cast<pid_t>(status.pid), SIGKILL);
        }
        ConfigDialog::setServiceCommandForTesting(QString(), QString());
        SystemSettings::setDefaultFolderForTesting(QString());
        qunsetenv("KELTO_BOOTCFG_TOOL");
    }

    static void change(const std::function<void(SystemSettings*)>& edit)
    {
        SystemSettings settings;
        edit(&settings);
        ASSERT_TRUE(settings.save());
    }

    static QByteArray fileBytes()
    {
        QFile file(SystemSettings::defaultFilePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // Applies the edits made so far; the dialog stays open.
    static void apply(ConfigDialog* dialog, ModalAnswerer* answerer = nullptr)
    {
        dialog->show();
        std::unique_ptr<ModalAnswerer> own;
        if (!answerer)
            own = std::make_unique<ModalAnswerer>();
        QPushButton* button = boxButton(dialog, QDialogButtonBox::Apply);
        ASSERT_TRUE(button->isEnabled());
        click(button);
        EXPECT_FALSE(button->isEnabled());
        if (own)
        {
            EXPECT_EQ(own->answered(), 0) << own->seen().join(QLatin1Char('\n')).toStdString();
        }
    }

    static void bumpPort(ConfigDialog* dialog)
    {
        QSpinBox* port = child<QSpinBox>(dialog, "spinbox_port");
        port->setValue(port->value() == 65535 ? 1 : port->value() + 1);
    }

    static QString serviceLabel(ConfigDialog* dialog)
    {
        return child<QLabel>(dialog, "label_service_status")->text();
    }

    base::sys::ScopedSysRoot root_;
    QTemporaryDir settings_dir_;
    QTemporaryDir log_dir_;
};

TEST_F(ConfigDialogTest, SavingKeepsTheSeedKey)
{
    const QByteArray seed_key = SystemSettings().userList()->seedKey();
    ASSERT_EQ(seed_key, QByteArray(SystemSettings::kSeedKeySize, '\x5a'));

    ConfigDialog dialog;
    dialog.show();
    bumpPort(&dialog);
    apply(&dialog);
    EXPECT_EQ(SystemSettings().userList()->seedKey(), seed_key);

    // A changed account list keeps it too.
    ModalAnswerer answerer;
    answerer.box(QMessageBox::Yes);
    QTreeWidget* tree = child<QTreeWidget>(&dialog, "tree_users");
    tree->setCurrentItem(tree->topLevelItem(0));
    click(child<QToolButton>(&dialog, "button_delete"));
    apply(&dialog, &answerer);
    EXPECT_TRUE(SystemSettings().userList()->list().isEmpty());
    EXPECT_EQ(SystemSettings().userList()->seedKey(), seed_key);
}

TEST_F(ConfigDialogTest, UnrelatedSaveKeepsValuesTheComboBoxesCannotShow)
{
    change([](SystemSettings* settings) {
        settings->setOneTimePasswordExpire(std::chrono::milliseconds(120000));
        settings->setPreferredVideoCapturer(base::ScreenCapturer::Type::LINUX_X11);
    });

    ConfigDialog dialog;
    EXPECT_EQ(child<QComboBox>(&dialog, "combobox_onetime_pass_change")->currentText(), QStringLiteral("On reboot"));
    EXPECT_EQ(child<QComboBox>(&dialog, "combo_video_capturer")->currentText(), QStringLiteral("Default"));
    EXPECT_FALSE(boxButton(&dialog, QDialogButtonBox::Apply)->isEnabled());

    bumpPort(&dialog);
    apply(&dialog);
    const SystemSettings saved;
    EXPECT_EQ(saved.oneTimePasswordExpire().count(), 120000);
    EXPECT_EQ(saved.preferredVideoCapturer(), base::ScreenCapturer::Type::LINUX_X11);
}

TEST_F(ConfigDialogTest, ChangingSuchABoxStoresTheChosenValue)
{
    struct Case
    {
        const char* label;
        // Picks an item of the box as a person would.
        std::function<void(QComboBox*)> pick;
        qint64 expire_ms;
        base::ScreenCapturer::Type capturer;
    } const cases[] = {
        { "other item", [](QComboBox* combo) { combo->setCurrentIndex(2); }, 30 * 60000,
          base::ScreenCapturer::Type::WIN_GDI },
        { "the item shown", [](QComboBox* combo) { Q_EMIT combo->activated(0); }, 0,
          base::ScreenCapturer::Type::DEFAULT },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        change([](SystemSettings* settings) {
            settings->setOneTimePasswordExpire(std::chrono::milliseconds(120000));
            settings->setPreferredVideoCapturer(base::ScreenCapturer::Type::LINUX_X11);
        });
        ConfigDialog dialog;
        c.pick(child<QComboBox>(&dialog, "combobox_onetime_pass_change"));
        c.pick(child<QComboBox>(&dialog, "combo_video_capturer"));
        apply(&dialog);
        const SystemSettings saved;
        EXPECT_EQ(saved.oneTimePasswordExpire().count(), c.expire_ms);
        EXPECT_EQ(saved.preferredVideoCapturer(), c.capturer);
    }
}

TEST_F(ConfigDialogTest, DesktopManageAndShellShowAndKeepTheStoredBits)
{
    struct Case
    {
        uint32_t stored;
        bool manage_checked;
        bool shell_checked;
    } const cases[] = {
        { proto::peer::SESSION_TYPE_DESKTOP_MANAGE, true, false },
        { proto::peer::SESSION_TYPE_SHELL, false, true },
        { proto::peer::SESSION_TYPE_DESKTOP_MANAGE | proto::peer::SESSION_TYPE_SHELL, true, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        change([&c](SystemSettings* settings) {
            base::UserList users;
            users.add(makeUser("bob", c.stored));
            users.setSeedKey(QByteArray(SystemSettings::kSeedKeySize, '\x11'));
            settings->setUserList(users);
        });

        ConfigDialog dialog;
        dialog.show();
        QTreeWidget* tree = child<QTreeWidget>(&dialog, "tree_users");
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        tree->setCurrentItem(tree->topLevelItem(0));

        bool manage = false;
        bool shell = false;
        ModalAnswerer answerer;
        answerer.then([&](QWidget* modal) {
            auto* sessions = modal->findChild<QTreeWidget*>(QStringLiteral("tree_sessions"));
            for (int i = 0; i < sessions->topLevelItemCount(); ++i)
            {
                const QTreeWidgetItem* item = sessions->topLevelItem(i);
                const uint32_t type = item->data(0, Qt::UserRole).toUInt();
                if (type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE)
                    manage = item->checkState(0) == Qt::Checked;
                if (type == proto::peer::SESSION_TYPE_SHELL)
                    shell = item->checkState(0) == Qt::Checked;
            }
            modal->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))->button(QDialogButtonBox::Ok)->click();
        });
        click(child<QToolButton>(&dialog, "button_modify"));
        EXPECT_EQ(answerer.answered(), 1);
        EXPECT_EQ(manage, c.manage_checked);
        EXPECT_EQ(shell, c.shell_checked);

        apply(&dialog);
        const QList<base::User> saved = SystemSettings().userList()->list();
        ASSERT_EQ(saved.size(), 1);
        EXPECT_EQ(saved.front().sessions, c.stored);
    }
}

TEST_F(ConfigDialogTest, SettingsPasswordInstallChangeAndRemoval)
{
    ConfigDialog dialog;
    dialog.show();
    QPushButton* protection = child<QPushButton>(&dialog, "button_pass_protection");
    QPushButton* change_password = child<QPushButton>(&dialog, "button_change_password");
    EXPECT_EQ(protection->text(), QStringLiteral("Install"));
    EXPECT_FALSE(!change_password->isHidden());

    {
        ModalAnswerer answerer;
        answerer.then(fillPasswords(QString(), QStringLiteral("first")));
        click(protection);
        EXPECT_EQ(answerer.answered(), 1);
    }
    QTest::qWait(0);
    QCoreApplication::processEvents();
    {
        const SystemSettings settings;
        EXPECT_TRUE(settings.isPasswordProtectionEnabled());
        EXPECT_EQ(settings.passwordSalt().size(), 256);
        EXPECT_EQ(settings.passwordHash().size(), 32);
    }
    EXPECT_TRUE(SystemSettings::checkPassword(QStringLiteral("first")));
    EXPECT_EQ(protection->text(), QStringLiteral("Remove"));
    EXPECT_TRUE(!change_password->isHidden());

    const QByteArray first_salt = SystemSettings().passwordSalt();
    {
        ModalAnswerer answerer;
        answerer.then(fillPasswords(QStringLiteral("first"), QStringLiteral("second")));
        click(change_password);
        EXPECT_EQ(answerer.answered(), 1);
    }
    EXPECT_TRUE(SystemSettings::checkPassword(QStringLiteral("second")));
    EXPECT_FALSE(SystemSettings::checkPassword(QStringLiteral("first")));
    EXPECT_NE(SystemSettings().passwordSalt(), first_salt);

    {
        // The protection goes only with the current password.
        ModalAnswerer answerer;
        answerer.then(fillPasswords(QStringLiteral("second"), QString()));
        click(protection);
        EXPECT_EQ(answerer.answered(), 1);
    }
    QTest::qWait(0);
    QCoreApplication::processEvents();
    {
        const SystemSettings settings;
        EXPECT_FALSE(settings.isPasswordProtectionEnabled());
        EXPECT_TRUE(settings.passwordSalt().isEmpty());
        EXPECT_TRUE(settings.passwordHash().isEmpty());
    }
    EXPECT_EQ(protection->text(), QStringLiteral("Install"));
    EXPECT_FALSE(!change_password->isHidden());
}

TEST_F(ConfigDialogTest, CancelledPasswordDialogsChangeNothing)
{
    ConfigDialog dialog;
    dialog.show();
    const QByteArray before = fileBytes();
    ModalAnswerer answerer;
    answerer.box(QMessageBox::Cancel);
    click(child<QPushButton>(&dialog, "button_pass_protection"));
    EXPECT_EQ(answerer.answered(), 1);
    EXPECT_EQ(fileBytes(), before);
    EXPECT_FALSE(SystemSettings().isPasswordProtectionEnabled());
}

TEST_F(ConfigDialogTest, HostServiceInstallStartStopAndRemoval)
{
    const QString name = QLatin1String(ConfigDialog::kServiceName);
    ConfigDialog dialog;
    dialog.show();
    QPushButton* install = child<QPushButton>(&dialog, "button_service_install_remove");
    QPushButton* start = child<QPushButton>(&dialog, "button_service_start_stop");
    EXPECT_EQ(serviceLabel(&dialog), QStringLiteral("Current service state: Not installed"));
    EXPECT_EQ(install->text(), QStringLiteral("Install"));
    EXPECT_FALSE(start->isEnabled());

    ModalAnswerer answerer;
    click(install);
    ASSERT_TRUE(base::ServiceController::isInstalled(name));
    base::sys::ServiceConfig config;
    ASSERT_EQ(base::sys::ServiceManager::create()->queryConfig(name, &config), 0u);
    EXPECT_EQ(config.display_name, QStringLiteral("Kelto Host Service"));
    EXPECT_EQ(config.description, QStringLiteral("Accepts incoming remote desktop connections to this computer."));
    EXPECT_EQ(config.dependencies, (QStringList{ "RpcSs", "Tcpip", "NDIS", "AFD" }));
    EXPECT_TRUE(config.binary_path.startsWith(QLatin1Char('"') + QStringLiteral(KELTO_HOST_SERVICE_TEST_BODY) +
                                              QLatin1Char('"')));
    EXPECT_EQ(serviceLabel(&dialog), QStringLiteral("Current service state: Not started"));
    EXPECT_EQ(install->text(), QStringLiteral("Remove"));
    EXPECT_EQ(start->text(), QStringLiteral("Start"));
    EXPECT_TRUE(start->isEnabled());

    click(start);
    EXPECT_TRUE(base::ServiceController::isStarted(name));
    EXPECT_EQ(serviceLabel(&dialog), QStringLiteral("Current service state: Started"));
    EXPECT_EQ(start->text(), QStringLiteral("Stop"));

    click(start);
    EXPECT_FALSE(base::ServiceController::isStarted(name));
    EXPECT_EQ(serviceLabel(&dialog), QStringLiteral("Current service state: Not started"));

    // Removing a running service stops it first.
    click(start);
    ASSERT_TRUE(base::ServiceController::isStarted(name));
    click(install);
    EXPECT_FALSE(base::ServiceController::isInstalled(name));
    EXPECT_EQ(serviceLabel(&dialog), QStringLiteral("Current service state: Not installed"));
    EXPECT_EQ(install->text(), QStringLiteral("Install"));
    EXPECT_EQ(answerer.answered(), 0) << answerer.seen().join(QLatin1Char('\n')).toStdString();
}

// The all-in-one's service serves the host from the same settings: the dialog shows it and does
// not offer to install a second service for the same port.
TEST_F(ConfigDialogTest, SharedServiceIsShownInsteadOfASecondOne)
{
    const QString shared = QStringLiteral("kelto-shared-test-service");
    ConfigDialog::setSharedServiceName(shared);
    auto forget = qScopeGuard([&shared]() {
        ConfigDialog::setSharedServiceName(QString());
        base::ServiceController::remove(shared);
    });
    ASSERT_TRUE(base::ServiceController::install(shared, QStringLiteral("Shared"),
                                                 QStringLiteral(KELTO_HOST_SERVICE_TEST_BODY), QString())
                    .isValid());

    ConfigDialog dialog;
    dialog.show();
    QPushButton* install = child<QPushButton>(&dialog, "button_service_install_remove");
    QPushButton* start = child<QPushButton>(&dialog, "button_service_start_stop");
    EXPECT_EQ(serviceLabel(&dialog), QStringLiteral("Current service state: Not started"));
    EXPECT_FALSE(install->isEnabled());
    EXPECT_EQ(start->text(), QStringLiteral("Start"));
    EXPECT_TRUE(start->isEnabled());

    // Where no other service can serve the host, the dialog is about the host-only one.
    ConfigDialog::setSharedServiceName(QString());
    ModalAnswerer answerer;
    dialog.hide();
    ConfigDialog plain;
    plain.show();
    EXPECT_EQ(serviceLabel(&plain), QStringLiteral("Current service state: Not installed"));
    EXPECT_TRUE(child<QPushButton>(&plain, "button_service_install_remove")->isEnabled());
    EXPECT_TRUE(base::ServiceController::isInstalled(shared));
    EXPECT_EQ(answerer.answered(), 0) << answerer.seen().join(QLatin1Char('\n')).toStdString();
}

TEST_F(ConfigDialogTest, PortChangeWhileTheServiceRunsOffersARestart)
{
    const QString name = QLatin1String(ConfigDialog::kServiceName);
    ConfigDialog dialog;
    dialog.show();
    {
        ModalAnswerer answerer;
        click(child<QPushButton>(&dialog, "button_service_install_remove"));
        click(child<QPushButton>(&dialog, "button_service_start_stop"));
        ASSERT_TRUE(base::ServiceController::isStarted(name));
    }
    auto pid = [&name]() {
        base::sys::ServiceStatus status;
        base::sys::ServiceManager::create()->queryStatus(name, &status);
        return status.pid;
    };
    const int64_t first_pid = pid();

    // Other edits ask nothing.
    child<QCheckBox>(&dialog, "checkbox_disable_shutdown")->toggle();
    apply(&dialog);

    ModalAnswerer answerer;
    answerer.box(QMessageBox::Yes);
    bumpPort(&dialog);
    apply(&dialog, &answerer);
    ASSERT_EQ(answerer.texts(),
              QStringList{ QStringLiteral("Service configuration changed. For the changes to take effect, you must "
                                          "restart the service. Restart the service now?") });
    EXPECT_TRUE(base::ServiceController::isStarted(name));
    EXPECT_NE(pid(), first_pid);
    EXPECT_EQ(SystemSettings().tcpPort(), child<QSpinBox>(&dialog, "spinbox_port")->value());
}

TEST_F(ConfigDialogTest, OkWithoutChangesWritesNothing)
{
    // A file in a form the dialog would never write.
    const QByteArray compact = QJsonDocument(SystemSettings().root()).toJson(QJsonDocument::Compact);
    {
        QFile file(SystemSettings::defaultFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(compact);
    }

    ConfigDialog dialog;
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    click(boxButton(&dialog, QDialogButtonBox::Ok));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    EXPECT_EQ(fileBytes(), compact);
}

TEST_F(ConfigDialogTest, MissingSettingsFileIsNotWritten)
{
    ConfigDialog dialog;
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    bumpPort(&dialog);
    ASSERT_TRUE(QFile::remove(SystemSettings::defaultFilePath()));

    ModalAnswerer answerer;
    answerer.box(QMessageBox::Ok);
    click(boxButton(&dialog, QDialogButtonBox::Ok));
    EXPECT_EQ(answerer.texts(), QStringList{ QStringLiteral("The configuration can not be written. Make sure that "
                                                            "you have sufficient rights to write.") });
    EXPECT_EQ(finished.size(), 0);
    EXPECT_FALSE(QFile::exists(SystemSettings::defaultFilePath()));
}

TEST_F(ConfigDialogTest, FailedSaveIsReportedAndLeavesTheEditsUnsaved)
{
    ConfigDialog dialog;
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    bumpPort(&dialog);
    // Something that passes for a writable file but cannot be replaced.
    const QString path = SystemSettings::defaultFilePath();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/occupied")));

    ModalAnswerer answerer;
    answerer.box(QMessageBox::Ok);
    click(boxButton(&dialog, QDialogButtonBox::Ok));
    EXPECT_EQ(answerer.texts(), QStringList{ QStringLiteral("The configuration can not be written. Make sure that "
                                                            "you have sufficient rights to write.") });
    EXPECT_EQ(finished.size(), 0);
    EXPECT_TRUE(boxButton(&dialog, QDialogButtonBox::Apply)->isEnabled());
}

TEST_F(ConfigDialogTest, RouterAddressShownAsStored)
{
    struct Case
    {
        const char* host;
        uint16_t port;
        const char* shown;
    } const cases[] = {
        { "10.0.0.5", 8060, "10.0.0.5" },
        { "10.0.0.5", 9000, "10.0.0.5:9000" },
        { "fe80::1", 8060, "[fe80::1]" },
        { "fe80::1", 9000, "[fe80::1]:9000" },
        { "router.example", 8061, "router.example:8061" },
        { "bad host!", 9000, "" },
        { "", 9000, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.host);
        change([&c](SystemSettings* settings) {
            settings->setRouterEnabled(true);
            settings->setRouterAddress(QLatin1String(c.host));
            settings->setRouterPort(c.port);
        });
        ConfigDialog dialog;
        EXPECT_EQ(child<QLineEdit>(&dialog, "edit_router_address")->text(), QLatin1String(c.shown));
    }
}

TEST_F(ConfigDialogTest, RouterFieldsAreCheckedOnlyWhenTheRouterIsEnabled)
{
    const QString key(64, QLatin1Char('a'));
    struct Case
    {
        const char* label;
        bool enabled;
        QString address;
        QString key;
        const char* warning;
        const char* stored_address;
        uint16_t stored_port;
    } const cases[] = {
        { "valid", true, QStringLiteral("10.1.2.3:9000"), key, "", "10.1.2.3", 9000 },
        { "default port", true, QStringLiteral("router.example"), QStringLiteral("AA bb ") + QString(60, 'c'), "",
          "router.example", 8060 },
        { "bad address", true, QStringLiteral("bad host!"), key, "Incorrect router address entered.", "old.example",
          8070 },
        { "empty address", true, QString(), key, "Incorrect router address entered.", "old.example", 8070 },
        { "short key", true, QStringLiteral("10.1.2.3"), QString(62, 'a'), "Incorrect router public key entered.",
          "old.example", 8070 },
        { "long key", true, QStringLiteral("10.1.2.3"), QString(66, 'a'), "Incorrect router public key entered.",
          "old.example", 8070 },
        { "disabled", false, QStringLiteral("bad host!"), QStringLiteral("zz"), "", "old.example", 8070 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        change([](SystemSettings* settings) {
            settings->setRouterEnabled(true);
            settings->setRouterAddress(QStringLiteral("old.example"));
            settings->setRouterPort(8070);
            settings->setRouterPublicKey(QByteArray(32, '\x01'));
        });
        ConfigDialog dialog;
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        child<QCheckBox>(&dialog, "checkbox_enable_router")->setChecked(!c.enabled);
        child<QCheckBox>(&dialog, "checkbox_enable_router")->setChecked(c.enabled);
        child<QLineEdit>(&dialog, "edit_router_address")->setText(c.address);
        child<QPlainTextEdit>(&dialog, "edit_router_public_key")->setPlainText(c.key);

        ModalAnswerer answerer;
        answerer.box(QMessageBox::Ok);
        click(boxButton(&dialog, QDialogButtonBox::Ok));
        const SystemSettings saved;
        if (*c.warning)
        {
            EXPECT_EQ(answerer.texts(), QStringList{ QLatin1String(c.warning) });
            EXPECT_EQ(finished.size(), 0);
            EXPECT_TRUE(saved.isRouterEnabled());
        }
        else
        {
            EXPECT_EQ(answerer.answered(), 0);
            EXPECT_EQ(finished.size(), 1);
            EXPECT_EQ(saved.isRouterEnabled(), c.enabled);
        }
        EXPECT_EQ(saved.routerAddress(), QLatin1String(c.stored_address));
        EXPECT_EQ(saved.routerPort(), c.stored_port);
        if (c.enabled && !*c.warning)
        {
            EXPECT_EQ(saved.routerPublicKey().toHex(), c.key.toLatin1().toLower().replace(' ', ""));
        }
        else
        {
            EXPECT_EQ(saved.routerPublicKey(), QByteArray(32, '\x01'));
        }
    }
}

TEST_F(ConfigDialogTest, AddedUserIsSavedAndDeletingTheLastUserDisablesModifyAndDelete)
{
    ConfigDialog dialog;
    dialog.show();
    QTreeWidget* tree = child<QTreeWidget>(&dialog, "tree_users");
    QToolButton* modify = child<QToolButton>(&dialog, "button_modify");
    QToolButton* remove = child<QToolButton>(&dialog, "button_delete");
    EXPECT_FALSE(modify->isEnabled());

    {
        ModalAnswerer answerer;
        answerer.then([](QWidget* modal) {
            modal->findChild<QLineEdit*>(QStringLiteral("edit_username"))->setText(QStringLiteral("Carol"));
            modal->findChild<QLineEdit*>(QStringLiteral("edit_password"))->setText(QStringLiteral("Carol-pass1"));
            modal->findChild<QLineEdit*>(QStringLiteral("edit_password_repeat"))
                ->setText(QStringLiteral("Carol-pass1"));
            modal->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))->button(QDialogButtonBox::Ok)->click();
        });
        click(child<QToolButton>(&dialog, "button_add"));
        EXPECT_EQ(answerer.answered(), 1);
    }
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    apply(&dialog);
    QStringList names;
    for (const base::User& user : SystemSettings().userList()->list())
        names.append(user.name);
    EXPECT_EQ(names, (QStringList{ "alice", "Carol" }));

    for (int i = 0; i < 2; ++i)
    {
        tree->setCurrentItem(tree->topLevelItem(0));
        EXPECT_TRUE(modify->isEnabled());
        ModalAnswerer answerer;
        answerer.box(QMessageBox::Yes);
        click(remove);
        EXPECT_EQ(answerer.texts().size(), 1);
    }
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    EXPECT_FALSE(modify->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
}

TEST_F(ConfigDialogTest, AdvancedTabHiddenWithoutShiftAndItsValueStillSaved)
{
    change([](SystemSettings* settings) {
        settings->setPreferredVideoCapturer(base::ScreenCapturer::Type::WIN_GDI);
    });
    ConfigDialog dialog;
    QTabWidget* tabs = child<QTabWidget>(&dialog, "tab_bar");
    ASSERT_EQ(tabs->count(), 5);
    EXPECT_EQ(tabs->tabText(4), QStringLiteral("Advanced"));
    EXPECT_FALSE(tabs->isTabVisible(4));
    bumpPort(&dialog);
    apply(&dialog);
    EXPECT_EQ(SystemSettings().preferredVideoCapturer(), base::ScreenCapturer::Type::WIN_GDI);
}

TEST_F(ConfigDialogTest, ImportReplacesTheSettingsAndReloadsTheDialog)
{
    QTemporaryDir source_dir;
    const QString source = source_dir.filePath(QStringLiteral("exported.json"));
    {
        SystemSettings exported(source);
        exported.setTcpPort(4321);
        exported.setShutdownDisabled(true);
        ASSERT_TRUE(exported.save());
    }

    ConfigDialog dialog;
    dialog.show();
    ModalAnswerer answerer;
    answerer
        .then([&source](QWidget* modal) {
            auto* file_dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(file_dialog, nullptr);
            file_dialog->selectFile(source);
            QMetaObject::invokeMethod(file_dialog, "accept");
        })
        .box(QMessageBox::Yes)
        .box(QMessageBox::Ok);
    click(child<QPushButton>(&dialog, "button_import"));
    ASSERT_EQ(answerer.answered(), 3) << answerer.seen().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(SystemSettings().tcpPort(), 4321);
    EXPECT_EQ(child<QSpinBox>(&dialog, "spinbox_port")->value(), 4321);
    EXPECT_TRUE(child<QCheckBox>(&dialog, "checkbox_disable_shutdown")->isChecked());
    EXPECT_FALSE(boxButton(&dialog, QDialogButtonBox::Apply)->isEnabled());
}

TEST_F(ConfigDialogTest, CustomUpdateServerFollowsTheStoredAddress)
{
    struct Case
    {
        QString stored;
        bool custom;
    } const cases[] = {
        { QLatin1String(SystemSettings::kDefaultUpdateServer), false },
        { QStringLiteral("https://updates.example"), true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored.toStdString());
        change([&c](SystemSettings* settings) { settings->setUpdateServer(c.stored); });
        ConfigDialog dialog;
        EXPECT_EQ(child<QCheckBox>(&dialog, "checkbox_use_custom_server")->isChecked(), c.custom);
        EXPECT_EQ(child<QLineEdit>(&dialog, "edit_update_server")->isEnabled(), c.custom);
        EXPECT_EQ(child<QLineEdit>(&dialog, "edit_update_server")->text(), c.stored);
        EXPECT_FALSE(boxButton(&dialog, QDialogButtonBox::Apply)->isEnabled());
    }
}

} // namespace
} // namespace host
