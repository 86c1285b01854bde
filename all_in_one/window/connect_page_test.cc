#include "all_in_one/window/connect_page.h"

#include "all_in_one/window/all_in_one_settings.h"
#include "base/sys/process_table.h"
#include "base/sys/scoped_sys_root.h"
#include "host/system_settings.h"
#include "proto/peer.pb.h"

#include <QApplication>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// The page alone, on a settings file of its own, with its requests, status lines and message
// boxes recorded.
class ConnectPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(root_.isValid());
        host::SystemSettings::setDefaultFolderForTesting(dir_.path());
        settings_ = std::make_unique<AllInOneSettings>(dir_.filePath(QLatin1String(host::SystemSettings::kFileName)));
        settings_->setValue(QStringLiteral("general.router.enabled"), true);
        page_ = std::make_unique<kelto::ConnectPage>(*settings_);
        page_->setMessenger([this](QMessageBox::Icon, const QString& title, const QString& text) {
            messages_.append(title + QLatin1Char('|') + text);
        });
        QObject::connect(page_.get(), &kelto::ConnectPage::sig_sessionRequested,
                         [this](const kelto::ConnectPage::SessionRequest& request) { requests_.append(request); });
        QObject::connect(page_.get(), &kelto::ConnectPage::sig_statusMessage,
                         [this](const QString& text) { status_.append(text); });
    }

    void TearDown() override
    {
        page_.reset();
        settings_.reset();
        host::SystemSettings::setDefaultFolderForTesting(QString());
    }

    void type(const QString& id, const QString& user, const QString& password)
    {
        page_->deviceIdEdit()->setText(id);
        page_->userNameEdit()->setText(user);
        page_->passwordEdit()->setText(password);
    }

    base::sys::ScopedSysRoot root_;
    QTemporaryDir dir_;
    std::unique_ptr<AllInOneSettings> settings_;
    std::unique_ptr<kelto::ConnectPage> page_;
    QList<kelto::ConnectPage::SessionRequest> requests_;
    QStringList status_;
    QStringList messages_;
};

TEST_F(ConnectPageTest, TheFormAsksForTheSessionItHolds)
{
    struct Case
    {
        const char* name;
        QString id;
        QString user;
        QString password;
        // How the form is used: -1 the Connect button, -2 Return in the ID field, -3 Return typed
        // in the password field, else the quick action at this position.
        int trigger;
        bool user_field_shown;
        QString address;
        uint16_t port;
        QString user_name;
        uint32_t session_type;
        QString history_user;
    };
    const Case cases[] = {
        { "address with port", QStringLiteral(" 10.0.0.5:9000 "), QStringLiteral(" alice "), QStringLiteral("pw"), -1,
          true, QStringLiteral("10.0.0.5"), 9000, QStringLiteral("alice"), proto::peer::SESSION_TYPE_DESKTOP_MANAGE,
          QStringLiteral("alice") },
        { "full-width colon", QString::fromUtf8("host：7000"), QStringLiteral("bob"), QStringLiteral("pw"), -2, true,
          QStringLiteral("host"), 7000, QStringLiteral("bob"), proto::peer::SESSION_TYPE_DESKTOP_MANAGE,
          QStringLiteral("bob") },
        { "host ID, Enter in the password", QStringLiteral("123456789"), QString(), QStringLiteral("otp"), -3,
          false, QStringLiteral("123456789"), 8050, QStringLiteral("#123456789"),
          proto::peer::SESSION_TYPE_DESKTOP_MANAGE, QString() },
        { "host ID, file manager", QStringLiteral("123456789"), QStringLiteral("ignored"), QStringLiteral("otp"), 0,
          false, QStringLiteral("123456789"), 8050, QStringLiteral("#123456789"),
          proto::peer::SESSION_TYPE_FILE_TRANSFER, QString() },
        { "address, text chat", QStringLiteral("[::1]:8100"), QStringLiteral("carol"), QStringLiteral("pw"), 3, true,
          QStringLiteral("::1"), 8100, QStringLiteral("carol"), proto::peer::SESSION_TYPE_TEXT_CHAT,
          QStringLiteral("carol") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        requests_.clear();
        type(c.id, c.user, c.password);
        EXPECT_EQ(!page_->userNameEdit()->isHidden(), c.user_field_shown);
        EXPECT_EQ(!page_->userNameLabel()->isHidden(), c.user_field_shown);
        if (c.trigger == -1)
            page_->connectButton()->click();
        else if (c.trigger == -2)
            Q_EMIT page_->deviceIdEdit()->returnPressed();
        else if (c.trigger == -3)
        {
            // Typed: the key reaches the field as a person's would.
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            QApplication::sendEvent(page_->passwordEdit(), &enter);
        }
        else
            page_->quickActionButtons().at(c.trigger)->click();

        ASSERT_EQ(requests_.size(), 1);
        const kelto::ConnectPage::SessionRequest& request = requests_.first();
        EXPECT_EQ(request.config.address_or_id, c.address);
        EXPECT_EQ(request.config.port, c.port);
        EXPECT_EQ(request.config.username, c.user_name);
        EXPECT_EQ(request.config.password, c.password);
        EXPECT_EQ(request.config.session_type, c.session_type);
        EXPECT_EQ(request.config.router_config.has_value(), !c.user_field_shown);
        EXPECT_EQ(request.history_address, c.id.trimmed().replace(QChar(0xFF1A), QLatin1Char(':')));
        EXPECT_EQ(request.history_user, c.history_user);
        // No display name is set: the host is told the person's account, not the computer's
        // name that two people at one computer share.
        EXPECT_FALSE(request.config.display_name.isEmpty());
        EXPECT_EQ(request.config.display_name, base::sys::ownUserName());
    }
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(ConnectPageTest, AFormThatCannotConnectAsksForNothing)
{
    type(QString(), QStringLiteral("u"), QStringLiteral("p"));
    page_->quickActionButtons().first()->click();
    page_->connectButton()->click();
    type(QStringLiteral("10.0.0.1"), QString(), QStringLiteral("p"));
    page_->connectButton()->click();
    EXPECT_EQ(messages_, (QStringList{ QStringLiteral("Notice|Please enter device ID first"),
                                       QStringLiteral("Invalid Input|Please enter computer ID or IP address"),
                                       QStringLiteral("Warning|Direct connection requires username and password!") }));
    EXPECT_TRUE(requests_.isEmpty());
}

TEST_F(ConnectPageTest, FavoritesFilterBySearchTextAndLoadIntoTheForm)
{
    settings_->addFavorite(QStringLiteral("10.0.0.5"), QStringLiteral("Office-PC"));
    settings_->addFavorite(QStringLiteral("123"), QStringLiteral("Laptop"));
    page_->refreshFavorites();
    QListWidget* list = page_->favoritesList();
    ASSERT_EQ(list->count(), 2);

    struct Case
    {
        QString search;
        bool office_hidden;
        bool laptop_hidden;
    } const cases[] = {
        { QStringLiteral(" pc "), false, true },  { QStringLiteral("LAP"), true, false },
        { QStringLiteral("10.0"), false, true },  { QStringLiteral("nothing"), true, true },
        { QString(), false, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.search.toStdString());
        page_->searchEdit()->setText(c.search);
        EXPECT_EQ(list->item(0)->isHidden(), c.office_hidden);
        EXPECT_EQ(list->item(1)->isHidden(), c.laptop_hidden);
    }

    page_->loadFavoriteItem(list->item(1));
    EXPECT_EQ(page_->deviceIdEdit()->text(), QStringLiteral("123"));
    EXPECT_EQ(status_, QStringList{ QStringLiteral("Loaded favorite: Laptop") });
    EXPECT_TRUE(requests_.isEmpty());
}

TEST_F(ConnectPageTest, AHistoryRowConnectsWithWhatItKept)
{
    int history_changed = 0;
    QObject::connect(page_.get(), &kelto::ConnectPage::sig_historyChanged, [&history_changed] { ++history_changed; });
    page_->addToHistory(QStringLiteral("10.0.0.7:9000"), QStringLiteral("dave"), QStringLiteral("secret"),
                        proto::peer::SESSION_TYPE_SYSTEM_INFO);
    EXPECT_EQ(history_changed, 1);
    // Saved at once.
    EXPECT_EQ(AllInOneSettings(settings_->filePath()).connectionHistory().size(), 1);

    QListWidget* recent = page_->recentList();
    ASSERT_EQ(recent->count(), 1);
    QPushButton* connect = recent->itemWidget(recent->item(0))->findChild<QPushButton*>();
    ASSERT_NE(connect, nullptr);
    connect->click();
    ASSERT_EQ(requests_.size(), 1);
    EXPECT_EQ(requests_.first().config.address_or_id, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(requests_.first().config.port, 9000);
    EXPECT_EQ(requests_.first().config.username, QStringLiteral("dave"));
    EXPECT_EQ(requests_.first().config.password, QStringLiteral("secret"));
    EXPECT_EQ(requests_.first().config.session_type, static_cast<uint32_t>(proto::peer::SESSION_TYPE_SYSTEM_INFO));
    EXPECT_EQ(page_->sessionTypeIndexInUse(), 3);
}

} // namespace
