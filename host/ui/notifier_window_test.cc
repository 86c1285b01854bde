#include "host/ui/notifier_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace host {
namespace {

UserSessionAgent::Client client(uint32_t id, proto::peer::SessionType type,
                                const QString& display_name = "Alice",
                                const QString& computer_name = "desk-1")
{
    UserSessionAgent::Client result;
    result.id = id;
    result.session_type = type;
    result.display_name = display_name;
    result.computer_name = computer_name;
    return result;
}

QToolButton* button(NotifierWindow& window, const char* name)
{
    return window.findChild<QToolButton*>(QString::fromLatin1(name));
}

QTreeWidget* tree(NotifierWindow& window)
{
    return window.findChild<QTreeWidget*>("tree");
}

TEST(NotifierWindowTest, ToolbarFollowsTheSessionTypesInTheList)
{
    struct Case
    {
        const char* name;
        UserSessionAgent::ClientList clients;
        bool locks;
        bool pause;
    } const cases[] = {
        {"text chat", {client(1, proto::peer::SESSION_TYPE_TEXT_CHAT)}, false, false},
        {"desktop view", {client(1, proto::peer::SESSION_TYPE_DESKTOP_VIEW)}, false, true},
        {"desktop manage", {client(1, proto::peer::SESSION_TYPE_DESKTOP_MANAGE)}, true, true},
        {"mixed", {client(1, proto::peer::SESSION_TYPE_FILE_TRANSFER),
                   client(2, proto::peer::SESSION_TYPE_DESKTOP_MANAGE)}, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NotifierWindow window;
        window.show();
        button(window, "button_lock_mouse")->click();
        window.onClientListChanged(c.clients);

        EXPECT_EQ(tree(window)->topLevelItemCount(), c.clients.size());
        EXPECT_EQ(button(window, "button_lock_mouse")->isVisible(), c.locks);
        EXPECT_EQ(button(window, "button_lock_keyboard")->isVisible(), c.locks);
        EXPECT_EQ(button(window, "button_pause")->isVisible(), c.pause);
        EXPECT_TRUE(button(window, "button_stop")->isVisible());
        // The toggle keeps its state across list changes.
        EXPECT_TRUE(button(window, "button_lock_mouse")->isChecked());
        window.closeNotifier();
    }
}

TEST(NotifierWindowTest, TogglesEmitAndChangeTheirTips)
{
    NotifierWindow window;
    window.onClientListChanged({client(1, proto::peer::SESSION_TYPE_DESKTOP_MANAGE)});
    struct Case
    {
        const char* button;
        void (NotifierWindow::*signal)(bool);
        const char* on_tip;
        const char* off_tip;
    } const cases[] = {
        {"button_lock_mouse", &NotifierWindow::sig_lockMouse, "Unlock mouse", "Lock mouse"},
        {"button_lock_keyboard", &NotifierWindow::sig_lockKeyboard, "Unlock keyboard", "Lock keyboard"},
        {"button_pause", &NotifierWindow::sig_pause, "Resume", "Pause"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.button);
        QSignalSpy spy(&window, c.signal);
        QToolButton* toggle = button(window, c.button);
        toggle->click();
        EXPECT_EQ(toggle->toolTip(), c.on_tip);
        toggle->click();
        EXPECT_EQ(toggle->toolTip(), c.off_tip);
        ASSERT_EQ(spy.size(), 2);
        EXPECT_TRUE(spy[0][0].toBool());
        EXPECT_FALSE(spy[1][0].toBool());
    }
    window.closeNotifier();
}

// A shell is listed like every other session: its row names the type and ends it.
TEST(NotifierWindowTest, ShellRowNamesItsTypeAndEndsIt)
{
    NotifierWindow window;
    window.onClientListChanged({client(7, proto::peer::SESSION_TYPE_SHELL)});
    ASSERT_EQ(tree(window)->topLevelItemCount(), 1);
    EXPECT_EQ(tree(window)->topLevelItem(0)->toolTip(0), "Remote Shell");
    QSignalSpy kill(&window, &NotifierWindow::sig_killSession);
    auto* stop = qobject_cast<QToolButton*>(tree(window)->itemWidget(tree(window)->topLevelItem(0), 1));
    ASSERT_NE(stop, nullptr);
    stop->click();
    ASSERT_EQ(kill.size(), 1);
    EXPECT_EQ(kill[0][0].toUInt(), 7u);
    window.closeNotifier();
}

// The service's holds are shown as they are, and showing them asks the service for nothing.
TEST(NotifierWindowTest, HoldsInForceAreShownWithoutARequest)
{
    NotifierWindow window;
    window.onClientListChanged({client(1, proto::peer::SESSION_TYPE_DESKTOP_MANAGE)});
    window.onLockKeyboard(true);
    button(window, "button_lock_keyboard")->setChecked(true);
    QSignalSpy mouse(&window, &NotifierWindow::sig_lockMouse);
    QSignalSpy keyboard(&window, &NotifierWindow::sig_lockKeyboard);
    QSignalSpy pause(&window, &NotifierWindow::sig_pause);

    proto::internal::DesktopHolds holds;
    holds.set_paused(true);
    holds.set_mouse_lock(true);
    window.onHoldsChanged(holds);
    EXPECT_TRUE(button(window, "button_lock_mouse")->isChecked());
    EXPECT_EQ(button(window, "button_lock_mouse")->toolTip(), "Unlock mouse");
    EXPECT_FALSE(button(window, "button_lock_keyboard")->isChecked());
    EXPECT_EQ(button(window, "button_lock_keyboard")->toolTip(), "Lock keyboard");
    EXPECT_TRUE(button(window, "button_pause")->isChecked());
    EXPECT_EQ(button(window, "button_pause")->toolTip(), "Resume");
    EXPECT_EQ(mouse.size() + keyboard.size() + pause.size(), 0);
    window.closeNotifier();
}

TEST(NotifierWindowTest, DisconnectButtonsEmitTheRowIds)
{
    NotifierWindow window;
    window.show();
    window.onClientListChanged({client(7, proto::peer::SESSION_TYPE_DESKTOP_MANAGE),
                                client(3, proto::peer::SESSION_TYPE_TEXT_CHAT),
                                client(9, proto::peer::SESSION_TYPE_TEXT_CHAT)});
    QSignalSpy kill(&window, &NotifierWindow::sig_killSession);

    // A row's own button.
    auto* row_button = qobject_cast<QToolButton*>(
        tree(window)->itemWidget(tree(window)->topLevelItem(1), 1));
    ASSERT_NE(row_button, nullptr);
    EXPECT_EQ(row_button->toolTip(), "Disconnect");
    row_button->click();
    ASSERT_EQ(kill.size(), 1);
    EXPECT_EQ(kill.takeFirst()[0].toUInt(), 3u);

    // "Disconnect all": every row in order; the rows stay until the next list.
    button(window, "button_stop")->click();
    ASSERT_EQ(kill.size(), 3);
    EXPECT_EQ(kill[0][0].toUInt(), 7u);
    EXPECT_EQ(kill[1][0].toUInt(), 3u);
    EXPECT_EQ(kill[2][0].toUInt(), 9u);
    EXPECT_EQ(tree(window)->topLevelItemCount(), 3);

    EXPECT_EQ(window.sessionIdsByType(proto::peer::SESSION_TYPE_TEXT_CHAT),
              (QList<uint32_t>{3, 9}));
    EXPECT_TRUE(window.sessionIdsByType(proto::peer::SESSION_TYPE_SHELL).isEmpty());
    window.closeNotifier();
}

TEST(NotifierWindowTest, DisconnectAllReachesEveryRowWhenTheListChangesMeanwhile)
{
    NotifierWindow window;
    UserSessionAgent::ClientList clients = {client(1, proto::peer::SESSION_TYPE_TEXT_CHAT),
                                            client(2, proto::peer::SESSION_TYPE_TEXT_CHAT),
                                            client(3, proto::peer::SESSION_TYPE_SHELL)};
    window.onClientListChanged(clients);

    // An owner whose agent answers a kill with the shorter list at once.
    QList<uint32_t> killed;
    QObject::connect(&window, &NotifierWindow::sig_killSession, &window, [&](uint32_t id) {
        killed.append(id);
        clients.removeIf([id](const UserSessionAgent::Client& c) { return c.id == id; });
        if (!clients.isEmpty())
            window.onClientListChanged(clients);
    });
    button(window, "button_stop")->click();
    EXPECT_EQ(killed, (QList<uint32_t>{1, 2, 3}));
    window.closeNotifier();
}

TEST(NotifierWindowTest, DoubleClickSwitchesNamesOnlyWithADisplayName)
{
    NotifierWindow window;
    window.onClientListChanged({client(1, proto::peer::SESSION_TYPE_TEXT_CHAT, "Alice", "desk-1"),
                                client(2, proto::peer::SESSION_TYPE_TEXT_CHAT, "", "desk-2")});
    QTreeWidgetItem* named = tree(window)->topLevelItem(0);
    QTreeWidgetItem* unnamed = tree(window)->topLevelItem(1);
    EXPECT_EQ(named->text(0), "Alice");
    EXPECT_EQ(unnamed->text(0), "desk-2");

    Q_EMIT tree(window)->itemDoubleClicked(named, 0);
    Q_EMIT tree(window)->itemDoubleClicked(unnamed, 0);
    EXPECT_EQ(named->text(0), "desk-1");
    EXPECT_EQ(unnamed->text(0), "desk-2");
    Q_EMIT tree(window)->itemDoubleClicked(named, 0);
    EXPECT_EQ(named->text(0), "Alice");
    window.closeNotifier();
}

TEST(NotifierWindowTest, RefusesClosingUntilTheListIsEmpty)
{
    NotifierWindow window;
    window.show();
    window.onClientListChanged({client(1, proto::peer::SESSION_TYPE_TEXT_CHAT)});
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());

    QSignalSpy finished(&window, &NotifierWindow::sig_finished);
    window.onClientListChanged({});
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(window.isVisible());
}

TEST(NotifierWindowTest, HiddenWindowComesBack)
{
    NotifierWindow window;
    window.show();
    window.onClientListChanged({client(1, proto::peer::SESSION_TYPE_TEXT_CHAT)});
    window.hide();
    ASSERT_FALSE(window.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 5000);
    window.closeNotifier();
}

TEST(NotifierWindowTest, CollapseKeepsHeightAndExpandRestoresGeometry)
{
    NotifierWindow window;
    window.show();
    window.onClientListChanged({client(1, proto::peer::SESSION_TYPE_DESKTOP_MANAGE)});
    // Shortly after it is made, the window places itself in the work area's corner.
    const QRect work_area = QGuiApplication::primaryScreen()->availableGeometry();
    QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry().topLeft(),
                              NotifierWindow::cornerPosition(work_area, window.frameSize()), 5000);

    window.move(100, 120);
    QCoreApplication::processEvents();
    const QRect expanded = window.frameGeometry();

    ASSERT_TRUE(QMetaObject::invokeMethod(&window, "onHideNotifier"));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.frameGeometry().y(), expanded.y());
    EXPECT_LT(window.width(), expanded.width());
    EXPECT_FALSE(window.findChild<QWidget*>("content")->isVisible());
    EXPECT_TRUE(window.findChild<QWidget*>("show_panel")->isVisible());

    ASSERT_TRUE(QMetaObject::invokeMethod(&window, "onShowNotifier"));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.frameGeometry(), expanded);
    EXPECT_TRUE(window.findChild<QWidget*>("content")->isVisible());
    EXPECT_FALSE(window.findChild<QWidget*>("show_panel")->isVisible());
    window.closeNotifier();
}

TEST(NotifierWindowTest, PlacesItselfInsideTheWorkAreaCorner)
{
    // 150 %, a work area of 2880 x 1680 physical pixels.
    const QRect area = NotifierWindow::logicalWorkArea(QRect(0, 0, 2880, 1680), 1.5);
    EXPECT_EQ(area, QRect(0, 0, 1920, 1120));
    EXPECT_EQ(NotifierWindow::cornerPosition(area, QSize(267, 176)), QPoint(1643, 934));

    // Without a work area the position comes from the null rectangle.
    const QRect none = NotifierWindow::logicalWorkArea(std::nullopt, 1.0);
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(NotifierWindow::cornerPosition(none, QSize(267, 176)), QPoint(-277, -186));
}

} // namespace
} // namespace host
