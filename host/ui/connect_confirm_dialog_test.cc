#include "host/ui/connect_confirm_dialog.h"
#include "host/ui/connect_confirm_registry.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <QPointer>

namespace host {
namespace {

proto::internal::ConnectConfirmationRequest makeRequest(uint32_t id, uint32_t timeout,
                                                       const char* user_name = "alice",
                                                       const char* computer_name = "desk-7",
                                                       uint32_t session_type = proto::peer::SESSION_TYPE_DESKTOP_MANAGE)
{
    proto::internal::ConnectConfirmationRequest request;
    request.set_id(id);
    request.set_timeout(timeout);
    request.set_user_name(user_name);
    request.set_computer_name(computer_name);
    request.set_session_type(static_cast<proto::peer::SessionType>(session_type));
    return request;
}

QString messageOf(const QDialog& dialog)
{
    return dialog.findChild<QLabel*>(QStringLiteral("label_msg"))->text();
}

void tick(QDialog* dialog)
{
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "onTimeout"));
}

QPushButton* button(QDialog* dialog, QDialogButtonBox::StandardButton which)
{
    return dialog->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))->button(which);
}

TEST(ConnectConfirmDialogTest, CountsDownAndAnswersByItselfAsTheTimeoutSays)
{
    struct Case
    {
        uint32_t timeout;
        int seconds;
        bool accept;
    } const cases[] = {
        { 15000, 15, true },
        { 0, 60, false },
        { 999, 0, true },
        { 1, 0, true },
        { 1000, 1, true },
        { 60500, 60, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.timeout);
        ConnectConfirmDialog dialog(makeRequest(1, c.timeout));
        QSignalSpy finished(&dialog, &QDialog::finished);
        const QString line = c.accept ? QStringLiteral("The connection will be automatically accepted after %1 seconds.")
                                      : QStringLiteral("The connection will be automatically rejected after %1 seconds.");
        EXPECT_TRUE(messageOf(dialog).contains(line.arg(c.seconds)));

        const QTimer* timer = dialog.findChild<QTimer*>();
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 1000);

        // The answer comes with the tick that brings the count to zero, or the first tick.
        const int ticks = std::max(c.seconds, 1);
        for (int i = 1; i < ticks; ++i)
        {
            tick(&dialog);
            EXPECT_TRUE(messageOf(dialog).contains(line.arg(c.seconds - i)));
        }
        EXPECT_EQ(finished.size(), 0);
        tick(&dialog);
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), c.accept ? QDialog::Accepted : QDialog::Rejected);
    }
}

TEST(ConnectConfirmDialogTest, ShowsWhoAsksWithNamesTakenLiterally)
{
    struct Case
    {
        const char* user_name;
        const char* computer_name;
        uint32_t session_type;
        const char* expected;
    } const cases[] = {
        { "alice", "desk-7", proto::peer::SESSION_TYPE_DESKTOP_MANAGE,
          "User <b>alice</b> (<b>desk-7</b>) is trying to connect to your computer with <b>Desktop Manage</b> "
          "session type." },
        { "%2bob", "pc%1", proto::peer::SESSION_TYPE_FILE_TRANSFER,
          "User <b>%2bob</b> (<b>pc%1</b>) is trying to connect to your computer with <b>File Transfer</b> "
          "session type." },
        // Not one session type: no name.
        { "carol", "lab", proto::peer::SESSION_TYPE_DESKTOP_MANAGE | proto::peer::SESSION_TYPE_FILE_TRANSFER,
          "User <b>carol</b> (<b>lab</b>) is trying to connect to your computer with <b></b> session type." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.user_name);
        ConnectConfirmDialog dialog(makeRequest(1, 15000, c.user_name, c.computer_name, c.session_type));
        EXPECT_EQ(messageOf(dialog),
                  QString::fromUtf8(c.expected) +
                      QStringLiteral("<br/>The connection will be automatically accepted after 15 seconds.<br/>"
                                     "<b>Allow the connection?</b>"));
    }

    ConnectConfirmDialog dialog(makeRequest(1, 0));
    EXPECT_EQ(dialog.objectName(), QStringLiteral("ConnectConfirmDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Confirmation of connection"));
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(button(&dialog, QDialogButtonBox::Yes)->text(), QStringLiteral("Yes"));
    EXPECT_EQ(button(&dialog, QDialogButtonBox::No)->text(), QStringLiteral("No"));
    EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("label_icon"))->pixmap().isNull());
}

// What the person at the host reads: the label's text as the label renders it.
QString shownText(const QDialog& dialog)
{
    QTextDocument document;
    document.setHtml(messageOf(dialog));
    return document.toPlainText();
}

TEST(ConnectConfirmDialogTest, NamesTheClientChoseCannotHideTheRequestOrTheCountdown)
{
    struct Case
    {
        const char* what;
        std::string user_name;
        std::string computer_name;
        const char* shown_user;
        const char* shown_computer;
    } const cases[] = {
        { "markup that fakes a request and comments out the rest", "mallory",
          "x</b>) with <b>Text Chat</b> session type.<br/><!--", "mallory",
          "x</b>) with <b>Text Chat</b> session type.<br/><!--" },
        { "a link", "<a href=\"https://example.invalid\">help</a>", "pc",
          "<a href=\"https://example.invalid\">help</a>", "pc" },
        { "a name that reverses what follows it", "eve\xe2\x80\xae", "pc\xe2\x80\xaa\n\r", "eve", "pc" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ConnectConfirmDialog dialog(makeRequest(1, 0, c.user_name.c_str(), c.computer_name.c_str()));
        EXPECT_EQ(shownText(dialog).toStdString(),
                  QStringLiteral("User %1 (%2) is trying to connect to your computer with Desktop Manage session type.\n"
                                 "The connection will be automatically rejected after 60 seconds.\n"
                                 "Allow the connection?")
                      .arg(QString::fromUtf8(c.shown_user), QString::fromUtf8(c.shown_computer))
                      .toStdString());
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("label_msg"))->openExternalLinks(), false);
    }

    // A name of a megabyte is cut, so the session type and the countdown stay in the window.
    ConnectConfirmDialog dialog(makeRequest(1, 0, "alice", std::string(1 << 20, 'W').c_str()));
    const QString shown = shownText(dialog);
    EXPECT_LT(shown.size(), 300);
    EXPECT_TRUE(shown.contains(QStringLiteral("(") + QString(64, QLatin1Char('W')) + QChar(0x2026) + QStringLiteral(")")));
    EXPECT_TRUE(shown.contains(QStringLiteral("with Desktop Manage session type.")));
    EXPECT_TRUE(shown.contains(QStringLiteral("rejected after 60 seconds.")));
}

TEST(ConnectConfirmDialogTest, YesAcceptsAndEveryOtherWayOutRejects)
{
    struct Case
    {
        const char* name;
        std::function<void(QDialog*)> act;
        int result;
    } const cases[] = {
        { "yes", [](QDialog* d) { QTest::mouseClick(button(d, QDialogButtonBox::Yes), Qt::LeftButton); },
          QDialog::Accepted },
        { "no", [](QDialog* d) { QTest::mouseClick(button(d, QDialogButtonBox::No), Qt::LeftButton); },
          QDialog::Rejected },
        { "escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, QDialog::Rejected },
        { "close button", [](QDialog* d) { d->close(); }, QDialog::Rejected },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A default answer of accept must not turn a refusal into an acceptance.
        ConnectConfirmDialog dialog(makeRequest(1, 15000));
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        c.act(&dialog);
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), c.result);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST(ConnectConfirmDialogTest, AnswersWithinASecondWhenTheTimeoutIsUnderOne)
{
    ConnectConfirmDialog dialog(makeRequest(1, 500));
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    // Answered once, even if the dialog is kept a while longer.
    EXPECT_FALSE(finished.wait(1500));
    EXPECT_EQ(finished.size(), 1);
}

TEST(ConnectConfirmRegistryTest, OneDialogPerRequestIdWhicheverLinkDeliversIt)
{
    QWidget window;
    ConnectConfirmRegistry registry(&window);
    QSignalSpy answered(&registry, &ConnectConfirmRegistry::sig_answered);

    // The same request from the service's user-session link and from the UI-control link.
    registry.onConnectConfirmationRequest(makeRequest(7, 15000));
    QPointer<ConnectConfirmDialog> first = registry.dialog(7);
    ASSERT_TRUE(first);
    registry.onConnectConfirmationRequest(makeRequest(7, 15000));
    EXPECT_EQ(registry.dialog(7), first.data());
    EXPECT_EQ(window.findChildren<ConnectConfirmDialog*>().size(), 1);

    // Another request has its own dialog.
    registry.onConnectConfirmationRequest(makeRequest(8, 0));
    QPointer<ConnectConfirmDialog> second = registry.dialog(8);
    ASSERT_TRUE(second);
    EXPECT_NE(second.data(), first.data());

    QTest::mouseClick(button(first, QDialogButtonBox::No), Qt::LeftButton);
    ASSERT_EQ(answered.size(), 1);
    EXPECT_EQ(answered.at(0).at(0).toUInt(), 7u);
    EXPECT_FALSE(answered.at(0).at(1).toBool());
    EXPECT_EQ(registry.dialog(7), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&]() { return first.isNull(); }, 5000)) << "the answered dialog is deleted";

    // A copy that comes late on the other link opens nothing.
    registry.onConnectConfirmationRequest(makeRequest(7, 15000));
    EXPECT_EQ(registry.dialog(7), nullptr);

    // The countdown's answer is reported the same way.
    for (int i = 0; i < ConnectConfirmDialog::kDefaultRejectSeconds && second; ++i)
        tick(second);
    ASSERT_EQ(answered.size(), 2);
    EXPECT_EQ(answered.at(1).at(0).toUInt(), 8u);
    EXPECT_FALSE(answered.at(1).at(1).toBool());
    EXPECT_TRUE(QTest::qWaitFor([&]() { return second.isNull(); }, 5000));
}

} // namespace
} // namespace host
