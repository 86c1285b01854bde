// The main window running the host server in its own process, on the emulated backends: the
// connected clients reach the notifier and the chat window, the notifier and the chat window
// end sessions, and connections that need consent wait for the window's confirmation dialog.

#include "all_in_one/window/main_window.h"
#include "base/logging.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/machine_data_protection.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/test_support.h"
#include "client/client_settings.h"
#include "client/testing/modal_helpers.h"
#include "common/ui/text_chat_widget.h"
#include "host/chat/client_session_text_chat.h"
#include "host/ui/notifier_window.h"
#include "host/server/server.h"
#include "host/settings_tree.h"
#include "host/host_storage.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"
#include "host/testing/message_box_answerer.h"
#include "proto/text_chat.pb.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSpinBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

// Readable failures for JSON values.
static void PrintTo(const QJsonValue& value, std::ostream* os)
{
    *os << QJsonDocument(QJsonArray{ value }).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

using base::testing::waitUntil;
using host::testing::TestClient;

constexpr std::chrono::seconds kWait{ 15 };
constexpr uint32_t kTextChat = proto::peer::SESSION_TYPE_TEXT_CHAT;
constexpr uint32_t kDesktopManage = proto::peer::SESSION_TYPE_DESKTOP_MANAGE;

proto::text_chat::TextChat parse(const QByteArray& buffer)
{
    proto::text_chat::TextChat text_chat;
    text_chat.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size()));
    return text_chat;
}

class MainWindowHostTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        host::ClientSession::setCreator(proto::peer::SESSION_TYPE_TEXT_CHAT,
                                        [](base::TcpChannel* channel) -> host::ClientSession* {
            return new host::ClientSessionTextChat(channel);
        });
    }

    void SetUp() override
    {
        ASSERT_TRUE(sys_root_.isValid());
        ASSERT_NE(base::sys::EmulatedSessions().add(QStringLiteral("alice"), QStringLiteral(":0"), false),
                  base::sys::kInvalidSessionId);
        ASSERT_TRUE(settings_dir_.isValid());
        host::SystemSettings::setDefaultFolderForTesting(settings_dir_.path());

        port_ = host::testing::freeLocalPort();
        ASSERT_NE(port_, 0);
        host::SystemSettings settings;
        settings.setTcpPort(port_);
        settings.setRouterEnabled(false);
        base::UserList users;
        base::User user = base::User::create(QStringLiteral("alice"), QStringLiteral("Secret123"));
        user.sessions = kTextChat | kDesktopManage;
        user.flags = base::User::FLAG_ENABLED;
        users.add(user);
        users.setSeedKey(QByteArray(64, 'k'));
        settings.setUserList(users);
        customize(settings);
        ASSERT_TRUE(settings.save());

        window_ = std::make_unique<MainWindow>(false, settings.filePath());
        window_->settings().setCheckUpdates(false);
        window_->stopStartupTimersForTesting();
        window_->setLocalHostListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
        window_->setWarnerForTesting([](const QString& title, const QString& text) {
            ADD_FAILURE() << title.toStdString() << ": " << text.toStdString();
        });
    }

    void TearDown() override
    {
        window_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host::SystemSettings::setDefaultFolderForTesting(QString());
    }

    virtual void customize(host::SystemSettings& /* settings */) {}

    void startHost()
    {
        window_->onServiceToggle();
        ASSERT_NE(window_->hostServer(), nullptr);
        EXPECT_EQ(window_->serviceLabel()->text(), QStringLiteral("Service: Running"));
        ASSERT_TRUE(waitUntil([this]() { return window_->hostServer()->listeningPort() == port_; }, kWait));
    }

    base::sys::ScopedSysRoot sys_root_;
    QTemporaryDir settings_dir_;
    uint16_t port_ = 0;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowHostTest, ChatClientOpensTheHostChatAndClosingItEndsTheChatSessions)
{
    startHost();
    TestClient chat(port_, "alice", "Secret123", kTextChat);
    ASSERT_TRUE(chat.waitForAuthentication());
    ASSERT_TRUE(waitUntil([this]() { return window_->textChatWidget() != nullptr; }, kWait));
    ASSERT_NE(window_->notifierWindow(), nullptr);
    EXPECT_EQ(window_->connectionsLabel()->text(), QStringLiteral("Connections: 1"));

    // The client's message reaches the window's chat, not a "nobody is there" answer.
    proto::text_chat::TextChat message;
    message.mutable_chat_message()->set_text("hello host");
    message.mutable_chat_message()->set_source("client");
    chat.send(QByteArray::fromStdString(message.SerializeAsString()));
    auto* list = window_->textChatWidget()->findChild<QListView*>(QStringLiteral("list_messages"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([list]() { return list->model()->rowCount() > 0; }, kWait));
    for (const QByteArray& buffer : chat.messages())
    {
        EXPECT_NE(parse(buffer).chat_status().code(), proto::text_chat::Status::CODE_USER_DISCONNECTED);
    }

    // The person closes the chat window: the chat session ends and the client hears so.
    window_->textChatWidget()->close();
    EXPECT_TRUE(chat.waitForError());
    ASSERT_TRUE(waitUntil([this]() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window_->notifierWindow() == nullptr;
    }, kWait));
    EXPECT_EQ(window_->textChatWidget(), nullptr);
    EXPECT_EQ(window_->connectionsLabel()->text(), QStringLiteral("Connections: 0"));

    window_->onServiceToggle();
    EXPECT_EQ(window_->hostServer(), nullptr);
    EXPECT_EQ(window_->serviceLabel()->text(), QStringLiteral("Service: Stopped"));
}

TEST_F(MainWindowHostTest, NotifierListsClientsAndDisconnectAllEndsEach)
{
    startHost();
    TestClient first(port_, "alice", "Secret123", kTextChat);
    TestClient second(port_, "alice", "Secret123", kTextChat);
    ASSERT_TRUE(first.waitForAuthentication());
    ASSERT_TRUE(second.waitForAuthentication());
    ASSERT_TRUE(waitUntil([this]() {
        return window_->notifierWindow() &&
               window_->notifierWindow()->sessionIdsByType(proto::peer::SESSION_TYPE_TEXT_CHAT).size() == 2;
    }, kWait));
    EXPECT_EQ(window_->connectionsLabel()->text(), QStringLiteral("Connections: 2"));

    auto* stop = window_->notifierWindow()->findChild<QToolButton*>(QStringLiteral("button_stop"));
    ASSERT_NE(stop, nullptr);
    stop->click();
    EXPECT_TRUE(first.waitForError());
    EXPECT_TRUE(second.waitForError());
    ASSERT_TRUE(waitUntil([this]() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window_->notifierWindow() == nullptr;
    }, kWait));
    EXPECT_EQ(window_->connectionsLabel()->text(), QStringLiteral("Connections: 0"));
}

// The notifier of the host in this process shows the holds the host applies, not only the
// person's last click: the last desktop client leaving lifts the keyboard lock, and the toggle
// follows while the chat keeps the notifier open.
TEST_F(MainWindowHostTest, NotifierShowsTheHoldsTheHostApplies)
{
    // A desktop client that only needs to be counted as one: no picture is sent.
    host::ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_MANAGE,
                                    [](base::TcpChannel* channel) -> host::ClientSession* {
        return new host::testing::EchoSession(channel);
    });
    startHost();
    auto desktop = std::make_unique<TestClient>(port_, "alice", "Secret123", kDesktopManage);
    TestClient chat(port_, "alice", "Secret123", kTextChat);
    ASSERT_TRUE(desktop->waitForAuthentication());
    ASSERT_TRUE(chat.waitForAuthentication());
    ASSERT_TRUE(waitUntil([this]() {
        host::NotifierWindow* notifier = window_->notifierWindow();
        return notifier &&
               notifier->sessionIdsByType(proto::peer::SESSION_TYPE_DESKTOP_MANAGE).size() == 1 &&
               notifier->sessionIdsByType(proto::peer::SESSION_TYPE_TEXT_CHAT).size() == 1;
    }, kWait));

    auto* keyboard = window_->notifierWindow()->findChild<QToolButton*>(QStringLiteral("button_lock_keyboard"));
    ASSERT_NE(keyboard, nullptr);
    keyboard->click();
    ASSERT_TRUE(keyboard->isChecked());

    desktop.reset();
    ASSERT_TRUE(waitUntil([this]() {
        host::NotifierWindow* notifier = window_->notifierWindow();
        return notifier && notifier->sessionIdsByType(proto::peer::SESSION_TYPE_DESKTOP_MANAGE).isEmpty();
    }, kWait));
    EXPECT_TRUE(waitUntil([keyboard]() { return !keyboard->isChecked(); }, kWait))
        << "the notifier still shows a keyboard lock the host has lifted";
    EXPECT_EQ(keyboard->toolTip(), QStringLiteral("Lock keyboard"));
}

TEST_F(MainWindowHostTest, RefreshAndTheTemporaryModeGiveANewOneTimePassword)
{
    startHost();
    // Without a router the host has no ID to announce with its password, so the new password
    // is read from the host itself.
    const std::function<void()> asks[] = {
        [this]() { window_->onRefreshPassword(); },
        [this]() {
            for (QAction* action : window_->passwordModeButton()->menu()->actions())
            {
                if (action->data().toInt() == 0)
                    action->trigger();
            }
        },
    };
    for (const std::function<void()>& ask : asks)
    {
        const QString before = window_->hostServer()->oneTimePassword();
        ASSERT_FALSE(before.isEmpty());
        ask();
        const QString after = window_->hostServer()->oneTimePassword();
        EXPECT_FALSE(after.isEmpty());
        EXPECT_NE(after, before);
    }
}

TEST_F(MainWindowHostTest, FailedServiceLinkLeavesTheInProcessHostsStateShown)
{
    QLabel badge;
    window_->setRouterStatusLabel(&badge);
    startHost();
    proto::internal::RouterState connected;
    connected.set_state(proto::internal::RouterState::CONNECTED);
    Q_EMIT window_->hostServer()->sig_routerStateChanged(connected);
    ASSERT_EQ(badge.text(), QString::fromUtf8("🟢 Connected (3)"));

    // No service runs: an attempt to reach one fails while the window's own host is on the router.
    window_->onServiceIpcDisconnected();
    EXPECT_EQ(badge.text(), QString::fromUtf8("🟢 Connected (3)"));
}

class MainWindowHostConfirmationTest : public MainWindowHostTest
{
protected:
    void customize(host::SystemSettings& settings) override
    {
        settings.setConnectConfirmationEnabled(true);
        // Without an answer the connection would be rejected, not accepted.
        settings.setConnectConfirmationNoUserAction(1);
    }
};

TEST_F(MainWindowHostConfirmationTest, ConsentIsAskedInTheWindowAndAnswered)
{
    window_->setConfirmDialogFactory([](const proto::internal::ConnectConfirmationRequest&, QWidget* parent) {
        return new QDialog(parent);
    });
    startHost();

    struct Case
    {
        bool accept;
    } const cases[] = { { false }, { true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.accept);
        TestClient client(port_, "alice", "Secret123", kTextChat);
        ASSERT_TRUE(waitUntil([this]() { return !window_->openConfirmationIds().isEmpty(); }, kWait));
        QDialog* dialog = window_->confirmationDialog(window_->openConfirmationIds().first());
        ASSERT_NE(dialog, nullptr);
        if (c.accept)
        {
            dialog->accept();
            ASSERT_TRUE(waitUntil([this]() { return window_->textChatWidget() != nullptr; }, kWait));
            EXPECT_EQ(window_->connectionsLabel()->text(), QStringLiteral("Connections: 1"));
        }
        else
        {
            dialog->reject();
            EXPECT_TRUE(client.waitForError());
            EXPECT_EQ(window_->notifierWindow(), nullptr);
        }
    }
}


// The account pages of the settings tab, with the in-process host that reads the same file.
class MainWindowUsersTest : public MainWindowHostTest
{
protected:
    void SetUp() override
    {
        MainWindowHostTest::SetUp();
        window_->setWarnerForTesting([this](const QString& title, const QString& text) {
            messages_.append(title + QStringLiteral(": ") + text);
        });
        seed_key_ = host::SystemSettings().userList()->seedKey();
        ASSERT_FALSE(seed_key_.isEmpty());
    }

    // Opens the account dialog through |open|, fills it, presses OK and, when it stays open
    // (a check failed), Cancel.
    struct DialogInput
    {
        QString name;
        QString password;
        QString confirmation;
        QList<uint32_t> sessions;
    };
    bool runDialog(const std::function<void()>& open, const DialogInput& input)
    {
        bool seen = false;
        client::testing::handleNextModal<QDialog>([&](QDialog* dialog) {
            seen = true;
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("userNameEdit"));
            if (!name->isReadOnly())
                name->setText(input.name);
            dialog->findChild<QLineEdit*>(QStringLiteral("userPasswordEdit"))->setText(input.password);
            dialog->findChild<QLineEdit*>(QStringLiteral("userConfirmEdit"))->setText(input.confirmation);
            for (uint32_t bit : { 1u, 2u, 4u, 8u, 16u, 32u, 64u })
            {
                dialog->findChild<QCheckBox*>(QStringLiteral("sessionBox%1").arg(bit))
                    ->setChecked(input.sessions.contains(bit));
            }
            dialog->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
            if (dialog->isVisible())
                dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        });
        open();
        return seen;
    }

    void selectUser(const QString& name)
    {
        const QList<QTreeWidgetItem*> found = window_->userTree()->findItems(name, Qt::MatchExactly, 0);
        ASSERT_EQ(found.size(), 1);
        window_->userTree()->setCurrentItem(found.first());
    }

    static base::User storedUser(const QString& name)
    {
        for (const base::User& user : host::SystemSettings().userList()->list())
        {
            if (user.name == name)
                return user;
        }
        return base::User();
    }

    QStringList messages_;
    QByteArray seed_key_;
};

TEST_F(MainWindowUsersTest, AddedAccountLogsInDirectly)
{
    startHost();
    ASSERT_TRUE(runDialog([this]() { window_->onAddUser(); },
                          { "carol", "Pass1234", "Pass1234", { kTextChat } }));
    EXPECT_EQ(messages_, QStringList{ QStringLiteral("User Added: User has been added.") });

    const base::User carol = storedUser("carol");
    ASSERT_TRUE(carol.isValid());
    EXPECT_EQ(carol.flags, uint32_t(base::User::FLAG_ENABLED));
    EXPECT_EQ(carol.sessions, kTextChat);
    EXPECT_EQ(host::SystemSettings().userList()->seedKey(), seed_key_);
    const QList<QTreeWidgetItem*> rows = window_->userTree()->findItems("carol", Qt::MatchExactly, 0);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()->text(1), QStringLiteral("🟢 Enabled"));
    EXPECT_EQ(rows.first()->text(2), QStringLiteral("Text Chat"));

    // The running host picks the account up from the file.
    bool authenticated = false;
    for (int attempt = 0; attempt < 10 && !authenticated; ++attempt)
    {
        TestClient client(port_, "carol", "Pass1234", kTextChat);
        authenticated = client.waitForAuthentication(std::chrono::seconds(5));
    }
    EXPECT_TRUE(authenticated);
}

TEST_F(MainWindowUsersTest, EditingKeepsTheEnabledStateTheSecretsAndTheSeedKey)
{
    {
        host::SystemSettings settings;
        std::unique_ptr<base::UserList> users = settings.userList();
        base::User dave = base::User::create("dave", "Dave1234");
        dave.sessions = proto::peer::SESSION_TYPE_DESKTOP_VIEW;
        dave.flags = 0;
        users->add(dave);
        settings.setUserList(*users);
        ASSERT_TRUE(settings.save());
    }
    window_->refreshUserTree();
    const base::User before = storedUser("dave");
    selectUser("dave");
    EXPECT_EQ(window_->userTree()->currentItem()->text(1), QStringLiteral("🔴 Disabled"));

    ASSERT_TRUE(runDialog([this]() { window_->onEditUser(); },
                          { QString(), QString(), QString(), { 1u, 4u } }));
    EXPECT_EQ(messages_, QStringList{ QStringLiteral("User Updated: User has been updated.") });

    const base::User after = storedUser("dave");
    EXPECT_EQ(after.flags, 0u);
    EXPECT_EQ(after.sessions, 5u);
    EXPECT_EQ(after.salt, before.salt);
    EXPECT_EQ(after.verifier, before.verifier);
    EXPECT_EQ(host::SystemSettings().userList()->seedKey(), seed_key_);
    // The account that was there before keeps its place.
    const QList<base::User> list = host::SystemSettings().userList()->list();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].name, QStringLiteral("alice"));
}

TEST_F(MainWindowUsersTest, RefusedInputChangesNothing)
{
    struct Case
    {
        const char* name;
        DialogInput input;
        const char* message;
    } const cases[] = {
        { "empty name", { "", "Pass1234", "Pass1234", {} }, "Validation Error: Username cannot be empty." },
        { "mismatch", { "erin", "Pass1234", "Pass12345", {} }, "Validation Error: Passwords do not match." },
        { "no password", { "erin", "", "", {} }, "Validation Error: Password is required for new users." },
        { "exists", { "alice", "Pass1234", "Pass1234", {} }, "Error: User 'alice' already exists." },
        { "exists in another case", { "ALICE", "Pass1234", "Pass1234", {} }, "Error: User 'ALICE' already exists." },
    };
    const QByteArray file_before = [] {
        QFile file(host::SystemSettings::defaultFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        messages_.clear();
        ASSERT_TRUE(runDialog([this]() { window_->onAddUser(); }, c.input));
        EXPECT_EQ(messages_, QStringList{ QString::fromUtf8(c.message) });
    }
    QFile file(host::SystemSettings::defaultFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), file_before);
}

TEST_F(MainWindowUsersTest, FailedSaveWarnsAndClaimsNothing)
{
    // A folder where the settings file should be: it can be neither read nor replaced.
    const QString path = host::SystemSettings::defaultFilePath();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/blocked")));

    ASSERT_TRUE(runDialog([this]() { window_->onAddUser(); },
                          { "frank", "Pass1234", "Pass1234", { kTextChat } }));
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_.first().startsWith(QStringLiteral("Error: Failed to save user")));
}

TEST_F(MainWindowUsersTest, DeletingRemovesTheAccountAndKeepsTheSeedKey)
{
    window_->refreshUserTree();
    selectUser("alice");
    host::testing::MessageBoxAnswerer answerer(QMessageBox::Yes);
    window_->onDeleteUser();
    ASSERT_EQ(answerer.boxes().size(), 1);
    EXPECT_EQ(answerer.boxes().first().text, QStringLiteral("Are you sure you want to delete user 'alice'?"));
    EXPECT_EQ(messages_, QStringList{ QStringLiteral("User Deleted: User 'alice' has been deleted.") });

    const std::unique_ptr<base::UserList> users = host::SystemSettings().userList();
    EXPECT_TRUE(users->list().isEmpty());
    EXPECT_EQ(users->seedKey(), seed_key_);
    ASSERT_EQ(window_->userTree()->topLevelItemCount(), 1);
    EXPECT_EQ(window_->userTree()->topLevelItem(0)->text(0), QStringLiteral("No users configured"));

    // Nothing selected, or the placeholder row.
    messages_.clear();
    window_->userTree()->setCurrentItem(nullptr);
    window_->onEditUser();
    window_->onDeleteUser();
    window_->userTree()->setCurrentItem(window_->userTree()->topLevelItem(0));
    window_->onEditUser();
    EXPECT_EQ(messages_, (QStringList{ QStringLiteral("No Selection: Please select a user to edit."),
                                       QStringLiteral("No Selection: Please select a user to delete."),
                                       QStringLiteral("Error: User not found in settings.") }));
}


// The device's own fixed password: the account "#<device id>" written from the settings page.
class MainWindowFixedPasswordTest : public MainWindowUsersTest
{
protected:
    void setPassword(const QString& id, const QString& password)
    {
        window_->settingsHostIdEdit()->setText(id);
        window_->fixedPasswordEdit()->setText(password);
        window_->findChild<QPushButton*>(QStringLiteral("setFixedPasswordButton"))->click();
    }

    static bool logsIn(uint16_t port, const QString& name, const QString& password)
    {
        // The running host re-reads the file when it changes; give it a few tries.
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            TestClient client(port, name, password, kTextChat);
            if (client.waitForAuthentication(std::chrono::seconds(5)))
                return true;
        }
        return false;
    }
};

TEST_F(MainWindowFixedPasswordTest, ClientConnectsAsTheDeviceIdWithTheFixedPassword)
{
    startHost();
    setPassword(QStringLiteral("1234"), QStringLiteral("first pass"));
    EXPECT_EQ(messages_, QStringList{ QStringLiteral("Success: Fixed password set successfully") });
    EXPECT_TRUE(window_->fixedPasswordEdit()->text().isEmpty());
    EXPECT_TRUE(logsIn(port_, QStringLiteral("#1234"), QStringLiteral("first pass")));

    // Setting it again replaces the account; the other accounts keep their place and the seed key stays.
    setPassword(QStringLiteral("1234"), QStringLiteral("Second1"));
    const std::unique_ptr<base::UserList> users = host::SystemSettings().userList();
    const QList<base::User> list = users->list();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].name, QStringLiteral("alice"));
    EXPECT_EQ(list[1].name, QStringLiteral("#1234"));
    EXPECT_EQ(list[1].sessions, 31u);
    EXPECT_EQ(list[1].flags, uint32_t(base::User::FLAG_ENABLED));
    EXPECT_EQ(users->seedKey(), seed_key_);
    EXPECT_TRUE(logsIn(port_, QStringLiteral("#1234"), QStringLiteral("Second1")));
}

TEST_F(MainWindowFixedPasswordTest, RefusedInputWritesNothing)
{
    struct Case
    {
        const char* id;
        const char* password;
        const char* message;
    } const cases[] = {
        { "1234", "", "Warning: Password cannot be empty" },
        { "", "Secret12", "Error: Device ID not available, please start the service first" },
        { "0", "Secret12", "Error: Device ID not available, please start the service first" },
        { "12ab", "Secret12", "Error: Device ID not available, please start the service first" },
    };
    const QByteArray file_before = [] {
        QFile file(host::SystemSettings::defaultFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        messages_.clear();
        setPassword(QString::fromUtf8(c.id), QString::fromUtf8(c.password));
        EXPECT_EQ(messages_, QStringList{ QString::fromUtf8(c.message) });
    }
    QFile file(host::SystemSettings::defaultFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), file_before);
}

TEST_F(MainWindowFixedPasswordTest, FailedSaveWarnsAndClaimsNothing)
{
    // A folder where the settings file should be: it can be neither read nor replaced.
    const QString path = host::SystemSettings::defaultFilePath();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/blocked")));

    setPassword(QStringLiteral("1234"), QStringLiteral("Secret12"));
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_.first().startsWith(QStringLiteral("Error: Failed to save user")));
    // The typed password stays for another try.
    EXPECT_EQ(window_->fixedPasswordEdit()->text(), QStringLiteral("Secret12"));
}

TEST_F(MainWindowHostTest, RefreshButtonOnTheSettingsPageGivesANewOneTimePassword)
{
    startHost();
    const QString first = window_->hostServer()->oneTimePassword();
    ASSERT_FALSE(first.isEmpty());
    window_->findChild<QPushButton*>(QStringLiteral("refreshPasswordButton"))->click();
    EXPECT_NE(window_->hostServer()->oneTimePassword(), first);
}

TEST(PasswordStrengthTest, FirstFailedRequirementIsTheReason)
{
    struct Case
    {
        const char* password;
        bool strong;
        const char* reason;
    } const cases[] = {
        { "Ab1", false, "Password must be at least 8 characters long" },
        { "", false, "Password must be at least 8 characters long" },
        { "abcdefg1", false, "Password must contain at least one uppercase letter" },
        // Only A-Z counts as upper case.
        { "\xc3\x84" "bcdefg1", false, "Password must contain at least one uppercase letter" },
        { "ABCDEFG1", false, "Password must contain at least one lowercase letter" },
        { "Abcdefgh", false, "Password must contain at least one digit" },
        { "Abcdefg1", true, "unchanged" },
        { "KoLute@905", true, "unchanged" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.password);
        QString reason = QStringLiteral("unchanged");
        EXPECT_EQ(checkPasswordStrength(QString::fromUtf8(c.password), reason), c.strong);
        EXPECT_EQ(reason, QString::fromUtf8(c.reason));
    }
}


// The password-mode menu and the prompt that asks for the fixed password.
class MainWindowPasswordModeTest : public MainWindowFixedPasswordTest
{
protected:
    static constexpr base::HostId kHostId = 987654;

    void SetUp() override
    {
        MainWindowFixedPasswordTest::SetUp();
        host::HostStorage storage;
        // A registered host's store: the ID with the key it goes with.
        storage.setHostKey(QByteArray(32, 'k'));
        storage.setHostId(kHostId);
        storage.sync();
    }

    QAction* modeAction(int mode)
    {
        for (QAction* action : window_->passwordModeButton()->menu()->actions())
        {
            if (action->data().toInt() == mode)
                return action;
        }
        ADD_FAILURE() << "no menu action for mode " << mode;
        return nullptr;
    }

    struct PromptInput
    {
        QString password;
        QString confirmation;
    };
    // Chooses the fixed mode; each input is typed into the prompt and OK pressed; a prompt still
    // open after the last one is cancelled. Returns whether a prompt opened and the strength
    // texts shown after each typed password.
    bool chooseFixedMode(const QList<PromptInput>& inputs, QStringList* strengths = nullptr)
    {
        bool seen = false;
        auto cancelled = std::make_shared<bool>(false);
        client::testing::handleNextModal<QDialog>([&](QDialog* dialog) {
            seen = true;
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Set Fixed Password"));
            for (const PromptInput& input : inputs)
            {
                if (!dialog->isVisible())
                    break;
                dialog->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(input.password);
                dialog->findChild<QLineEdit*>(QStringLiteral("confirmEdit"))->setText(input.confirmation);
                if (strengths)
                    strengths->append(dialog->findChild<QLabel*>(QStringLiteral("strengthLabel"))->text());
                dialog->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
            }
            if (dialog->isVisible())
                dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        }, cancelled);
        modeAction(1)->trigger();
        // No prompt: stop looking for one, so that no later dialog is taken for it.
        *cancelled = true;
        return seen;
    }

    static QString idName() { return QStringLiteral("#%1").arg(kHostId); }
};

TEST_F(MainWindowPasswordModeTest, PromptRefusesWeakOrMismatchedThenSetsTheAccountAClientUses)
{
    startHost();
    QStringList strengths;
    ASSERT_TRUE(chooseFixedMode({ { "short1A", "short1A" },
                                  { "Strong123", "Strong124" },
                                  { "Strong123", "Strong123" } },
                                &strengths));
    EXPECT_EQ(strengths, (QStringList{ QStringLiteral("✗ Password must be at least 8 characters long"),
                                       QStringLiteral("✓ Password strength: Strong"),
                                       QStringLiteral("✓ Password strength: Strong") }));
    EXPECT_EQ(messages_,
              (QStringList{ QStringLiteral("Insufficient Password Strength: Password must be at least 8 characters long"),
                            QStringLiteral("Passwords Do Not Match: The passwords entered twice are inconsistent, "
                                           "please re-enter."),
                            QStringLiteral("Success: Fixed password set successfully!") }));

    host::SystemSettings stored;
    EXPECT_EQ(stored.passwordMode(), 1);
    EXPECT_EQ(window_->settings().passwordMode(), 1);
    EXPECT_EQ(window_->passwordModeButton()->text(), QStringLiteral("🔐 Fixed Password"));
    const std::unique_ptr<base::UserList> users = stored.userList();
    ASSERT_EQ(users->list().size(), 2);
    EXPECT_EQ(users->list()[0].name, QStringLiteral("alice"));
    EXPECT_EQ(users->list()[1].name, idName());
    EXPECT_EQ(users->list()[1].sessions, 127u);
    EXPECT_EQ(users->seedKey(), seed_key_);
    EXPECT_TRUE(logsIn(port_, idName(), QStringLiteral("Strong123")));

    // The account exists now: choosing the mode again asks nothing.
    messages_.clear();
    EXPECT_FALSE(chooseFixedMode({}));
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(MainWindowPasswordModeTest, CancelRestoresThePreviousModeEverywhere)
{
    ASSERT_TRUE(chooseFixedMode({}));
    EXPECT_EQ(messages_, QStringList{ QStringLiteral(
                             "Cancelled: Fixed password setup cancelled.\n\nWill revert to previous password mode.") });
    EXPECT_EQ(host::SystemSettings().passwordMode(), 0);
    EXPECT_EQ(window_->settings().passwordMode(), 0);
    EXPECT_EQ(window_->passwordModeButton()->text(), QStringLiteral("🔓 Temporary Password"));
    EXPECT_FALSE(host::SystemSettings().userList()->find(idName()).isValid());
}

TEST_F(MainWindowPasswordModeTest, WithoutAHostIdTheModeIsStoredAndNothingAsked)
{
    {
        host::HostStorage storage;
        storage.setHostId(0);
        storage.sync();
    }
    EXPECT_FALSE(chooseFixedMode({}));
    EXPECT_EQ(host::SystemSettings().passwordMode(), 1);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(MainWindowPasswordModeTest, SettingsPageShowsTheMenusModeAndItsSaveKeepsIt)
{
    auto* auth_mode = window_->findChild<QComboBox*>(QStringLiteral("authModeList"));
    ASSERT_NE(auth_mode, nullptr);
    ASSERT_EQ(auth_mode->currentData().toInt(), 0);

    // Cancelled: the page still shows the previous mode.
    ASSERT_TRUE(chooseFixedMode({}));
    EXPECT_EQ(auth_mode->currentData().toInt(), 0);

    ASSERT_TRUE(chooseFixedMode({ { QStringLiteral("Strong123"), QStringLiteral("Strong123") } }));
    EXPECT_EQ(auth_mode->currentData().toInt(), 1);
    window_->findChild<QPushButton*>(QStringLiteral("saveSettingsButton"))->click();
    EXPECT_EQ(host::SystemSettings().passwordMode(), 1);
    EXPECT_EQ(AllInOneSettings(host::SystemSettings::defaultFilePath()).passwordMode(), 1);
}

TEST_F(MainWindowPasswordModeTest, LabelFollowsTheStoredModeWhenCredentialsArrive)
{
    struct Case
    {
        int mode;
        const char* text;
        const char* colour;
    } const cases[] = {
        { 0, "Temporary Password", "#28a745" },
        { 1, "Fixed Password", "#0078d4" },
        { 2, "Unknown", "#666" },
        { 7, "Unknown", "#666" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        window_->settings().setPasswordMode(c.mode);
        window_->onCredentialsChanged(proto::internal::Credentials());
        EXPECT_EQ(window_->passwordModeLabel()->text(), QString::fromUtf8(c.text));
        EXPECT_TRUE(window_->passwordModeLabel()->styleSheet().contains(QString::fromUtf8(c.colour)));
    }
}


// The settings page: what it shows of the file, what Save and Reset write.
class MainWindowSettingsPageTest : public MainWindowHostTest
{
protected:
    void SetUp() override
    {
        MainWindowHostTest::SetUp();
        window_->setWarnerForTesting([this](const QString& title, const QString& text) {
            messages_.append(title + QStringLiteral(": ") + text);
        });
        seed_key_ = host::SystemSettings().userList()->seedKey();
        ASSERT_FALSE(seed_key_.isEmpty());
    }

    template <class T>
    T* control(const char* name) const
    {
        T* found = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // What a control of the page shows: a box its state, a number box its number, a list the
    // value of its item, a text field its text.
    QJsonValue shown(const char* name) const
    {
        QWidget* widget = control<QWidget>(name);
        if (auto* box = qobject_cast<QCheckBox*>(widget))
            return box->isChecked();
        if (auto* spin = qobject_cast<QSpinBox*>(widget))
            return spin->value();
        if (auto* list = qobject_cast<QComboBox*>(widget))
            return QJsonValue::fromVariant(list->currentData());
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            return edit->text();
        return QJsonValue::Undefined;
    }

    // Changes a control as the person would.
    void change(const char* name, const QJsonValue& value)
    {
        QWidget* widget = control<QWidget>(name);
        if (auto* box = qobject_cast<QCheckBox*>(widget))
            box->setChecked(value.toBool());
        else if (auto* spin = qobject_cast<QSpinBox*>(widget))
            spin->setValue(value.toInt());
        else if (auto* list = qobject_cast<QComboBox*>(widget))
            list->setCurrentIndex(list->findData(value.toVariant()));
        else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        {
            edit->setText(value.toString());
            Q_EMIT edit->textEdited(edit->text());
        }
    }

    static QJsonObject fileTree()
    {
        QFile file(host::SystemSettings::defaultFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    static QJsonValue stored(const char* path)
    {
        return host::settings_tree::valueAt(fileTree(), QString::fromLatin1(path).split(QLatin1Char('.')));
    }

    // Puts |values| into the file, keeping everything else.
    static void store(const QList<std::pair<const char*, QJsonValue>>& values)
    {
        AllInOneSettings settings(host::SystemSettings::defaultFilePath());
        for (const auto& [path, value] : values)
            settings.setValue(QString::fromLatin1(path), value);
        ASSERT_TRUE(settings.save());
    }

    void clickSave() { control<QPushButton>("saveSettingsButton")->click(); }

    QStringList messages_;
    QByteArray seed_key_;
};

TEST_F(MainWindowSettingsPageTest, ResetThenSaveWritesTheResetTable)
{
    // Everything the reset touches first holds something else.
    store({ { "general.locale", "fr" },
            { "general.start_with_windows", true },
            { "general.router.enabled", true },
            { "general.router.address", "router.example" },
            { "general.router.port", 9100 },
            { "general.router.client_auth.username", "bob" },
            { "general.router.client_auth.password", base::sys::protectMachineScope(QStringLiteral("pw")) },
            { "general.router.host_console_auth.public_key", QString(64, QLatin1Char('a')) },
            { "general.update.check_updates", false },
            { "general.update.auto_update", true },
            { "general.update.update_server", "https://updates.example" },
            { "general.update.check_frequency_days", 3 },
            { "client.session_type", 4 },
            { "client.display_name", "Ann" },
            { "client.one_time_password_checked", false },
            { "host.one_time_sessions", 5 },
            { "host.password_mode", 1 },
            { "host.security.password_protection.enabled", true },
            { "host.security.one_time_password.enabled", false },
            { "host.security.one_time_password.length", 12 },
            { "host.security.connect_confirmation.enabled", true },
            { "host.security.connect_confirmation.auto_confirm", 3 },
            { "host.security.connect_confirmation.no_user_action", 1 },
            { "host.advanced.disable_shutdown", true } });
    {
        client::ClientSettings client_settings;
        client_settings.setAutoScrolling(false);
        client_settings.setPauseAudio(true);
        client_settings.setPauseVideo(true);
        client_settings.setSendKeyCombinations(false);
        client_settings.setToolBarPinned(true);
        client_settings.setScale(80);
        client_settings.sync();
    }
    window_->loadSettings();
    ASSERT_TRUE(shown("autoStartBox").toBool());
    change("themeList", 1);
    // The file holds no host.enabled, which reads as on.
    ASSERT_TRUE(window_->remoteControlSwitch()->isChecked());

    const QJsonObject before = fileTree();
    {
        host::testing::MessageBoxAnswerer answerer(QMessageBox::No);
        window_->resetSettings();
        EXPECT_EQ(answerer.texts(),
                  QStringList{ QStringLiteral("Are you sure you want to reset all settings to default values?") });
    }
    EXPECT_TRUE(messages_.isEmpty());
    EXPECT_TRUE(shown("autoStartBox").toBool());

    {
        host::testing::MessageBoxAnswerer answerer(QMessageBox::Yes);
        control<QPushButton>("resetSettingsButton")->click();
    }
    EXPECT_EQ(messages_, QStringList{ QStringLiteral("Settings Reset: All settings have been reset to default "
                                                     "values.\n\nClick 'Save' to apply these changes.") });
    // Nothing is written before Save, and the controls show the defaults without saving them.
    EXPECT_EQ(fileTree(), before);
    EXPECT_FALSE(shown("autoStartBox").toBool());
    EXPECT_FALSE(control<QLineEdit>("routerAddressEdit")->isEnabled());
    EXPECT_TRUE(control<QComboBox>("authModeList")->isEnabled());
    EXPECT_TRUE(window_->remoteControlSwitch()->isChecked());

    messages_.clear();
    clickSave();
    EXPECT_EQ(messages_, QStringList{ QStringLiteral("Settings Saved: All settings have been saved successfully!") });

    const std::pair<const char*, QJsonValue> table[] = {
        { "general.locale", "en" },
        { "general.start_with_windows", false },
        { "general.router.enabled", false },
        { "general.router.address", "" },
        { "general.router.port", 8060 },
        { "general.router.client_auth.username", "" },
        { "general.router.client_auth.password", "" },
        { "general.router.host_console_auth.public_key", "" },
        { "general.update.check_updates", true },
        { "general.update.auto_update", false },
        { "general.update.update_server", "" },
        { "general.update.check_frequency_days", 7 },
        { "client.session_type", 1 },
        { "client.display_name", "" },
        { "client.one_time_password_checked", true },
        { "client.desktop.auto_scrolling", true },
        { "client.desktop.pause_audio", false },
        { "client.desktop.pause_video", false },
        { "client.desktop.send_key_combinations", true },
        { "client.desktop.toolbar_pinned", false },
        { "client.desktop.scale", -1 },
        { "host.tcp_port", 8050 },
        { "host.one_time_sessions", 127 },
        { "host.security.password_protection.enabled", false },
        { "host.security.one_time_password.enabled", true },
        { "host.security.one_time_password.length", 8 },
        { "host.security.connect_confirmation.enabled", false },
        { "host.security.connect_confirmation.auto_confirm", 0 },
        { "host.security.connect_confirmation.no_user_action", 0 },
        { "host.advanced.disable_shutdown", false },
        // Reset leaves these alone.
        { "general.theme", 1 },
        { "host.password_mode", 1 },
    };
    for (const auto& [path, value] : table)
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(stored(path), value);
    }
    EXPECT_EQ(host::SystemSettings().userList()->seedKey(), seed_key_);
    EXPECT_EQ(host::SystemSettings().userList()->list().size(), 1);

    // The desktop windows read the same six options from the client's store.
    client::ClientSettings client_settings;
    EXPECT_TRUE(client_settings.autoScrolling());
    EXPECT_FALSE(client_settings.pauseAudio());
    EXPECT_FALSE(client_settings.pauseVideo());
    EXPECT_TRUE(client_settings.sendKeyCombinations());
    EXPECT_FALSE(client_settings.toolBarPinned());
    EXPECT_EQ(client_settings.scale(), -1);
    EXPECT_TRUE(window_->remoteControlSwitch()->isChecked());
}

TEST_F(MainWindowSettingsPageTest, ResetStaysInThePageUntilSave)
{
    store({ { "general.start_with_windows", true },
            { "client.display_name", "Ann" },
            { "host.security.connect_confirmation.enabled", true },
            { "host.security.connect_confirmation.no_user_action", 1 },
            { "host.advanced.disable_shutdown", true } });
    window_->loadSettings();
    {
        host::testing::MessageBoxAnswerer answerer(QMessageBox::Yes);
        control<QPushButton>("resetSettingsButton")->click();
    }
    ASSERT_FALSE(shown("autoStartBox").toBool());

    // The window's other saves (theme, favourites, history) do not carry the unsaved reset.
    window_->applyTheme(1);
    window_->settings().addFavorite(QStringLiteral("10.0.0.5"), QStringLiteral("Office"));
    ASSERT_TRUE(window_->settings().save());
    const std::pair<const char*, QJsonValue> kept[] = {
        { "general.start_with_windows", true },
        { "client.display_name", "Ann" },
        { "host.security.connect_confirmation.enabled", true },
        { "host.security.connect_confirmation.no_user_action", 1 },
        { "host.advanced.disable_shutdown", true },
    };
    for (const auto& [path, value] : kept)
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(stored(path), value);
    }
    EXPECT_EQ(stored("general.theme"), 1);
    EXPECT_TRUE(AllInOneSettings(host::SystemSettings::defaultFilePath()).isFavorite(QStringLiteral("10.0.0.5")));

    // Loading the page again forgets the reset; its Save then writes none of it.
    window_->loadSettings();
    EXPECT_TRUE(shown("autoStartBox").toBool());
    messages_.clear();
    clickSave();
    for (const auto& [path, value] : kept)
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(stored(path), value);
    }
}

TEST_F(MainWindowSettingsPageTest, ClearForgetsTheRecentAddressesAtOnce)
{
    // The count is that of the recent-connections list the connect page shows.
    const QJsonArray history{ QJsonObject{ { "address", "10.0.0.1" } }, QJsonObject{ { "address", "10.0.0.2" } },
                              QJsonObject{ { "address", "10.0.0.3" } } };
    store({ { "client.address_list", QJsonArray{ "10.0.0.1", "host.example:8050" } },
            { "client.connection_history", history },
            { "client.display_name", "Ann" } });
    window_->loadSettings();
    window_->refreshRecentConnections();
    QLabel* recent = control<QLabel>("recentCountLabel");
    QPushButton* clear = control<QPushButton>("clearHistoryButton");
    EXPECT_EQ(recent->text(), QStringLiteral("Recent: 3"));
    EXPECT_EQ(window_->recentList()->count(), 3);
    ASSERT_TRUE(clear->isEnabled());

    // An unsaved edit elsewhere on the page is not written along.
    change("displayNameEdit", "Bob");
    clear->click();
    EXPECT_EQ(stored("client.address_list"), QJsonArray());
    EXPECT_EQ(stored("client.connection_history"), QJsonArray());
    EXPECT_EQ(window_->recentList()->count(), 0);
    EXPECT_EQ(stored("client.display_name"), "Ann");
    EXPECT_EQ(recent->text(), QStringLiteral("Recent: 0"));
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(MainWindowSettingsPageTest, LoadShowsTheStoredValues)
{
    const QString sealed = base::sys::protectMachineScope(QStringLiteral("r0uter-pw"));
    ASSERT_FALSE(sealed.isEmpty());
    const QString upper_key = QStringLiteral("0123456789ABCDEF").repeated(4);
    struct Case
    {
        const char* path;
        QJsonValue value;
        const char* control;
        QJsonValue shown;
    } const cases[] = {
        { "general.locale", "pt_BR", "languageList", "pt_BR" },
        { "general.start_with_windows", true, "autoStartBox", true },
        { "general.router.enabled", true, "routerEnabledBox", true },
        { "general.router.address", "10.1.2.3", "routerAddressEdit", "10.1.2.3" },
        { "general.router.port", 9100, "routerPortSpin", 9100 },
        { "general.router.client_auth.username", "bob", "routerUserEdit", "bob" },
        { "general.router.client_auth.password", sealed, "routerPasswordEdit", "r0uter-pw" },
        { "general.router.host_console_auth.public_key", upper_key, "routerPublicKeyEdit", upper_key.toLower() },
        { "general.update.check_updates", false, "checkUpdatesBox", false },
        { "general.update.auto_update", false, "autoUpdateBox", false },
        { "general.update.check_frequency_days", 14, "updateFrequencySpin", 14 },
        { "general.update.update_server", "https://u.example", "updateServerEdit", "https://u.example" },
        { "client.session_type", 2, "sessionTypeList", 2 },
        { "client.display_name", "Ann", "displayNameEdit", "Ann" },
        { "client.one_time_password_checked", false, "showOtpOptionBox", false },
        { "host.tcp_port", 9050, "tcpPortSpin", 9050 },
        { "host.one_time_sessions", 21, "oneTimeSessionsSpin", 21 },
        { "host.password_mode", 1, "authModeList", 1 },
        { "host.security.one_time_password.enabled", false, "oneTimePasswordBox", false },
        { "host.security.one_time_password.length", 12, "oneTimePasswordLengthSpin", 12 },
    };
    QList<std::pair<const char*, QJsonValue>> values;
    for (const Case& c : cases)
        values.append({ c.path, c.value });
    store(values);
    // The desktop options come from the client's store, which the desktop windows change.
    {
        client::ClientSettings client_settings;
        client_settings.setAutoScrolling(false);
        client_settings.setPauseAudio(false);
        client_settings.setPauseVideo(true);
        client_settings.setSendKeyCombinations(false);
        client_settings.setToolBarPinned(false);
        client_settings.setScale(70);
        client_settings.sync();
    }
    store({ { "client.desktop.scale", 100 }, { "client.desktop.pause_video", false } });

    window_->loadSettings();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(shown(c.control), c.shown);
    }
    const struct
    {
        const char* control;
        QJsonValue shown;
    } desktop[] = {
        { "autoScrollingBox", false }, { "pauseAudioBox", false }, { "pauseVideoBox", true },
        { "sendKeyCombinationsBox", false }, { "toolbarPinnedBox", false }, { "scaleList", 70 },
    };
    for (const auto& d : desktop)
    {
        SCOPED_TRACE(d.control);
        EXPECT_EQ(shown(d.control), d.shown);
    }
    // The router fields follow their box; the mode list follows the temporary password.
    EXPECT_TRUE(control<QSpinBox>("routerPortSpin")->isEnabled());
    EXPECT_FALSE(control<QComboBox>("authModeList")->isEnabled());
    // Showing the values ran no handler: nothing was saved or asked.
    EXPECT_TRUE(messages_.isEmpty());
    EXPECT_EQ(stored("client.desktop.scale"), 100);

    // A locale the list does not hold shows as English.
    store({ { "general.locale", "xx_YY" }, { "general.router.enabled", false } });
    window_->loadSettings();
    EXPECT_EQ(shown("languageList"), "en");
    EXPECT_FALSE(control<QSpinBox>("routerPortSpin")->isEnabled());
    EXPECT_FALSE(control<QLineEdit>("routerPublicKeyEdit")->isEnabled());
}

TEST_F(MainWindowSettingsPageTest, SavedPortAndRouterFieldsReachTheStoredSettings)
{
    const uint16_t router_port_before = host::SystemSettings().routerPort();
    ASSERT_NE(router_port_before, 9200);
    // The router box saves at once and opens its fields.
    ASSERT_FALSE(control<QLineEdit>("routerAddressEdit")->isEnabled());
    change("routerEnabledBox", true);
    EXPECT_TRUE(host::SystemSettings().isRouterEnabled());
    EXPECT_TRUE(control<QLineEdit>("routerAddressEdit")->isEnabled());

    const QString key = QStringLiteral("00112233445566778899aabbccddeeff").repeated(2);
    change("routerAddressEdit", "router.example");
    change("routerPortSpin", 9200);
    change("routerUserEdit", "carol");
    change("routerPasswordEdit", "n3w-pass");
    change("routerPublicKeyEdit", key);
    change("tcpPortSpin", 9300);
    change("sessionTypeList", 4);
    change("displayNameEdit", "Front desk");
    change("updateFrequencySpin", 30);
    // Until Save only the settings that apply at once are in the file.
    EXPECT_EQ(host::SystemSettings().routerPort(), router_port_before);
    EXPECT_EQ(host::SystemSettings().tcpPort(), port_);

    clickSave();
    EXPECT_EQ(messages_, QStringList{ QStringLiteral("Settings Saved: All settings have been saved successfully!") });
    const host::SystemSettings system_settings;
    EXPECT_TRUE(system_settings.isRouterEnabled());
    EXPECT_EQ(system_settings.routerAddress(), QStringLiteral("router.example"));
    EXPECT_EQ(system_settings.routerPort(), 9200);
    EXPECT_EQ(system_settings.routerPublicKey(), QByteArray::fromHex(key.toLatin1()));
    EXPECT_EQ(system_settings.tcpPort(), 9300);
    EXPECT_EQ(system_settings.userList()->seedKey(), seed_key_);
    const AllInOneSettings settings(host::SystemSettings::defaultFilePath());
    EXPECT_EQ(settings.routerUserName(), QStringLiteral("carol"));
    EXPECT_EQ(settings.routerPassword(), QStringLiteral("n3w-pass"));
    EXPECT_FALSE(stored("general.router.client_auth.password").toString().contains(QStringLiteral("n3w-pass")));
    EXPECT_EQ(settings.sessionType(), 4);
    EXPECT_EQ(settings.displayName(), QStringLiteral("Front desk"));
    EXPECT_EQ(settings.updateCheckFrequency(), 30);

    // A second Save after a language change carries the restart note; the first never does.
    {
        host::testing::MessageBoxAnswerer answerer(QMessageBox::No);
        change("languageList", "de");
    }
    messages_.clear();
    clickSave();
    EXPECT_EQ(messages_, QStringList{ QStringLiteral("Settings Saved: Settings have been saved successfully!\n\n"
                                                     "Language change will take effect after restarting the "
                                                     "application.") });
    EXPECT_EQ(stored("general.locale"), "de");
    messages_.clear();
    clickSave();
    EXPECT_EQ(messages_, QStringList{ QStringLiteral("Settings Saved: All settings have been saved successfully!") });
}

TEST_F(MainWindowSettingsPageTest, ValuesTheControlsCannotShowAreKeptUntilChanged)
{
    const struct
    {
        const char* path;
        QJsonValue value;
        const char* control;
        QJsonValue changed;
    } cases[] = {
        { "general.router.port", 70000, "routerPortSpin", 9100 },
        { "general.update.check_frequency_days", 90, "updateFrequencySpin", 10 },
        { "client.session_type", 32, "sessionTypeList", 2 },
        { "host.tcp_port", 0, "tcpPortSpin", 9050 },
        { "host.password_mode", 2, "authModeList", 1 },
        { "host.security.one_time_password.length", 40, "oneTimePasswordLengthSpin", 10 },
        { "general.router.client_auth.password", "kp1:AAAAAAAA", "routerPasswordEdit", "" },
        { "general.router.host_console_auth.public_key", "AAEC", "routerPublicKeyEdit", "0a0b" },
        { "general.locale", "ja_JP", "languageList", "it" },
    };
    QList<std::pair<const char*, QJsonValue>> values;
    for (const auto& c : cases)
        values.append({ c.path, c.value });
    store(values);
    window_->loadSettings();

    clickSave();
    ASSERT_EQ(messages_.size(), 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(stored(c.path), c.value);
    }

    // Once the person changes a control, its value is written.
    host::testing::MessageBoxAnswerer answerer(QMessageBox::No);
    for (const auto& c : cases)
        change(c.control, c.changed);
    clickSave();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(stored(c.path), c.changed);
    }
}

TEST_F(MainWindowSettingsPageTest, StoredOneTimeSessionsOf100ShowAndSaveAs127)
{
    store({ { "host.one_time_sessions", 100 } });
    MainWindow window(true, host::SystemSettings::defaultFilePath());
    window.stopStartupTimersForTesting();
    window.setWarnerForTesting([](const QString&, const QString&) {});
    EXPECT_EQ(window.findChild<QSpinBox*>(QStringLiteral("oneTimeSessionsSpin"))->value(), 127);
    window.findChild<QPushButton*>(QStringLiteral("saveSettingsButton"))->click();
    EXPECT_EQ(stored("host.one_time_sessions"), 127);
}

TEST_F(MainWindowSettingsPageTest, TemporaryPasswordOffSwitchesToTheFixedMode)
{
    ASSERT_EQ(shown("authModeList"), 0);
    change("oneTimePasswordBox", false);
    EXPECT_EQ(stored("host.security.one_time_password.enabled"), false);
    EXPECT_EQ(stored("host.password_mode"), 1);
    EXPECT_EQ(shown("authModeList"), 1);
    EXPECT_FALSE(control<QComboBox>("authModeList")->isEnabled());

    // On again: the mode stays.
    change("oneTimePasswordBox", true);
    EXPECT_EQ(stored("host.security.one_time_password.enabled"), true);
    EXPECT_EQ(stored("host.password_mode"), 1);
    EXPECT_TRUE(control<QComboBox>("authModeList")->isEnabled());

    change("oneTimePasswordLengthSpin", 11);
    EXPECT_EQ(stored("host.security.one_time_password.length"), 11);
    change("autoStartBox", true);
    EXPECT_EQ(stored("general.start_with_windows"), true);
    EXPECT_TRUE(messages_.isEmpty());
}

// The window tells which client store it cannot read and why, once for each new reason, and a
// session start does not write over it.
TEST_F(MainWindowSettingsPageTest, UnreadableClientStoreIsNamedWithItsReason)
{
    const QString path = client::ClientSettings().fileName();
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));

    window_->loadSettings();
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_.front().contains(path)) << messages_.front().toStdString();
    EXPECT_TRUE(messages_.front().contains(QStringLiteral("it is not a regular file")))
        << messages_.front().toStdString();
    window_->loadSettings();
    EXPECT_EQ(messages_.size(), 1);
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/inside")).isDir());

    ASSERT_TRUE(QDir(path).removeRecursively());
    window_->loadSettings();
    EXPECT_EQ(messages_.size(), 1);
}

TEST_F(MainWindowSettingsPageTest, FailedSaveWarnsAndClaimsNothing)
{
    {
        client::ClientSettings client_settings;
        client_settings.setScale(90);
        client_settings.sync();
    }
    window_->loadSettings();
    // A folder where the settings file should be: it can be neither read nor replaced.
    const QString path = host::SystemSettings::defaultFilePath();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/blocked")));
    const QString failure = QStringLiteral(
        "Warning: The configuration can not be written. Make sure that you have sufficient rights to write.");

    change("scaleList", 50);
    clickSave();
    EXPECT_EQ(messages_, QStringList{ failure });
    EXPECT_FALSE(window_->saveSettings());
    // Nothing claimed, and the desktop windows keep the options that were saved.
    EXPECT_EQ(client::ClientSettings().scale(), 90);
    // A control that saves at once says so too; memory keeps the new value for a later save.
    messages_.clear();
    change("autoStartBox", true);
    EXPECT_EQ(messages_, QStringList{ failure });
    EXPECT_TRUE(window_->settings().startWithWindows());
    // The remote-control switch cannot record the host's state either.
    messages_.clear();
    ASSERT_TRUE(window_->remoteControlSwitch()->isChecked());
    window_->remoteControlSwitch()->click();
    EXPECT_EQ(messages_, QStringList{ failure });
}

} // namespace
