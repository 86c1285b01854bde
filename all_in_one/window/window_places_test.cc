// Where the windows open on a 1280 x 800 screen under a real window manager: the main window
// whole on the screen with its status bar, tool windows and status dialogs over the window they
// came from, and a desktop window that waits saying what for.

#include "all_in_one/window/main_window.h"
#include "all_in_one/window/testing/window_manager_test_main.h"
#include "base/crypto/password_generator.h"
#include "base/sys/scoped_sys_root.h"
#include "client/chat/text_chat_session_window.h"
#include "client/config.h"
#include "client/desktop/desktop_frame.h"
#include "client/desktop/desktop_session_window.h"
#include "client/desktop/desktop_toolbar.h"
#include "client/router/router_manager_window.h"
#include "client/system_info/task_manager_window.h"
#include "common/ui/status_dialog.h"
#include "common/ui/window_place.h"
#include "host/system_settings.h"
#include "proto/peer.pb.h"
#include "proto/router_admin.pb.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace kelto {
namespace {

// A person's window manager frames a window some time after it is mapped.
bool waitFramed(QWidget* window)
{
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired())
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (window->isVisible() && window->frameGeometry() != window->geometry())
        {
            // The frame has come; what the window manager did with the position follows with it.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
            return true;
        }
    }
    return false;
}

// With KELTO_WALK_SHOTS set, the screen as a person sees it, for looking at.
void shoot(const QString& name)
{
    const QString folder = qEnvironmentVariable("KELTO_WALK_SHOTS");
    if (folder.isEmpty())
        return;
    QDeadlineTimer painted(1500);
    while (!painted.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

std::shared_ptr<base::Frame> grayFrame(const QSize& size)
{
    std::shared_ptr<client::DesktopFrame> frame = client::DesktopFrame::create(size);
    client::DesktopFrame::Lock lock(*frame);
    QImage(frame->frameData(), size.width(), size.height(), frame->stride(), QImage::Format_RGB32)
        .fill(qRgb(90, 90, 90));
    return frame;
}

QPoint distance(const QRect& a, const QRect& b)
{
    const QPoint d = a.center() - b.center();
    return QPoint(std::abs(d.x()), std::abs(d.y()));
}

class WindowPlacesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing::windowManagerRunning())
            GTEST_SKIP() << "No Xvfb with a window manager (openbox)";
        screen_ = QGuiApplication::primaryScreen()->availableGeometry();
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 800));
    }

    QRect screen_;
};

TEST_F(WindowPlacesTest, MainWindowOpensWholeOnTheScreenWithItsStatusBar)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    base::sys::ScopedSysRoot root;
    ASSERT_TRUE(root.isValid());
    host::SystemSettings::setDefaultFolderForTesting(dir.path());
    {
        MainWindow window(false, dir.filePath(QLatin1String(host::SystemSettings::kFileName)));
        window.settings().setCheckUpdates(false);
        window.stopStartupTimersForTesting();
        window.show();
        ASSERT_TRUE(waitFramed(&window));

        EXPECT_TRUE(screen_.contains(window.frameGeometry()))
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << "x" << window.frameGeometry().height();
        const QRect bar(window.statusBar()->mapToGlobal(QPoint(0, 0)), window.statusBar()->size());
        EXPECT_TRUE(window.statusBar()->isVisible());
        EXPECT_TRUE(screen_.contains(bar)) << bar.y() << "+" << bar.height();
        // Not smaller than the screen needs: centred, as large as it holds.
        EXPECT_LE(distance(window.frameGeometry(), screen_).x(), 1);
        shoot(QStringLiteral("main_window"));

        // For looking at: a one-time password as it is read beside the ID and as it is typed.
        if (!qEnvironmentVariableIsEmpty("KELTO_WALK_SHOTS"))
        {
            const QString password = base::PasswordGenerator().result();
            window.localPasswordLabel()->setText(password);
            window.localPasswordLabel()->show();
            window.passwordEdit()->setText(password);
            window.passwordEyeButton()->setChecked(true);
            shoot(QStringLiteral("password_read_and_typed"));
        }

        for (QWidget* widget : QApplication::topLevelWidgets())
        {
            if (widget != &window && widget->isVisible())
                widget->close();
        }
    }
    host::SystemSettings::setDefaultFolderForTesting(QString());
}

TEST_F(WindowPlacesTest, ToolWindowsAndStatusDialogsOpenOverTheirWindowInsideTheScreen)
{
    client::DesktopSessionWindow desktop(proto::peer::SESSION_TYPE_DESKTOP_MANAGE,
                                         client::defaultDesktopManageConfig());
    // Off the centre, near the right edge, so that over it and inside the screen differ.
    desktop.resize(700, 450);
    desktop.move(560, 200);
    desktop.show();
    ASSERT_TRUE(waitFramed(&desktop));

    Q_EMIT desktop.toolBar()->sig_startTaskManager();
    client::TaskManagerWindow* task_manager = desktop.taskManagerWindow();
    ASSERT_NE(task_manager, nullptr);
    ASSERT_TRUE(waitFramed(task_manager));
    const QRect tool = task_manager->frameGeometry();
    EXPECT_TRUE(screen_.contains(tool)) << tool.x() << "," << tool.y() << " " << tool.width() << "x" << tool.height();
    // Over its window: centred on it as far as the screen allows.
    EXPECT_TRUE(tool.intersects(desktop.frameGeometry()));
    EXPECT_LE(distance(tool, desktop.frameGeometry()).y(), 2);
    if (desktop.frameGeometry().center().x() + tool.width() / 2 <= screen_.right())
        EXPECT_LE(distance(tool, desktop.frameGeometry()).x(), 2);
    shoot(QStringLiteral("task_manager_over_desktop"));
    task_manager->close();

    // Two sessions opened from the desktop window's place and another: each status dialog opens
    // over its own window.
    client::TextChatSessionWindow first;
    client::TextChatSessionWindow second;
    common::placeOver(&first, &desktop);
    second.resize(500, 400);
    second.move(40, 60);
    for (client::SessionWindow* window : { static_cast<client::SessionWindow*>(&first), static_cast<client::SessionWindow*>(&second) })
    {
        window->onStatusChanged(client::Client::Status::STARTED, QVariant());
        common::StatusDialog* dialog = window->statusDialog();
        ASSERT_TRUE(waitFramed(dialog));
        EXPECT_TRUE(screen_.contains(dialog->frameGeometry()));
        const QPoint off = distance(dialog->frameGeometry(), window->frameGeometry());
        EXPECT_LE(off.x(), 2);
        EXPECT_LE(off.y(), 2);
    }
    EXPECT_NE(first.statusDialog()->frameGeometry().topLeft(), second.statusDialog()->frameGeometry().topLeft());
    shoot(QStringLiteral("status_dialogs"));
    first.statusDialog()->hide();
    second.statusDialog()->hide();
}

// The hosts' list ends with their operating systems: the window opens wide enough for them.
TEST_F(WindowPlacesTest, RouterManagementShowsAHostsWholeOperatingSystem)
{
    client::RouterManagerWindow window;
    common::placeOver(&window, nullptr);
    window.show();
    ASSERT_TRUE(waitFramed(&window));

    auto list = std::make_shared<proto::router::SessionList>();
    proto::router::Session* host = list->add_session();
    host->set_session_id(1);
    host->set_session_type(proto::router::SESSION_TYPE_HOST);
    host->set_computer_name("vm");
    host->set_ip_address("192.168.122.17");
    host->set_architecture("x86_64");
    host->set_os_name("Debian GNU/Linux 12 (bookworm)");
    host->set_timepoint(1700000000);
    window.onSessionList(list);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);

    QTreeWidget* hosts = window.findChild<QTreeWidget*>(QStringLiteral("tree_hosts"));
    ASSERT_NE(hosts, nullptr);
    const int last = hosts->columnCount() - 1;
    EXPECT_GE(hosts->columnWidth(last), static_cast<QAbstractItemView*>(hosts)->sizeHintForColumn(last));
    EXPECT_TRUE(screen_.contains(window.frameGeometry()));
    shoot(QStringLiteral("router_management"));
}

TEST_F(WindowPlacesTest, ADesktopWindowThatWaitsSaysWhatFor)
{
    client::DesktopSessionWindow window(proto::peer::SESSION_TYPE_DESKTOP_MANAGE,
                                        client::defaultDesktopManageConfig());
    common::placeOver(&window, nullptr);
    window.show();
    ASSERT_TRUE(waitFramed(&window));

    QLabel* label = window.waitingLabel();
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->isVisible());
    EXPECT_TRUE(label->text().contains(QStringLiteral("accept the connection"))) << label->text().toStdString();
    // The whole text is seen in the window at the size it opened with.
    const QRect inside = label->contentsRect().marginsRemoved(QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
    const QRect needed = label->fontMetrics().boundingRect(inside, Qt::AlignCenter | Qt::TextWordWrap, label->text());
    EXPECT_TRUE(label->contentsRect().contains(needed));
    const QRect in_window(label->mapTo(&window, QPoint(0, 0)), label->size());
    EXPECT_TRUE(window.rect().contains(in_window.intersected(window.rect())));
    EXPECT_GE(in_window.intersected(window.rect()).height(), needed.height());
    EXPECT_TRUE(screen_.contains(window.frameGeometry()));
    shoot(QStringLiteral("waiting_for_consent"));

    // The host began the session; its screen has not come yet (a desktop that is starting).
    Q_EMIT window.sig_sessionBegun(QStringLiteral("1"));
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(label->text().contains(QStringLiteral("screen"))) << label->text().toStdString();

    window.onFrameChanged(QSize(640, 480), grayFrame(QSize(640, 480)));
    EXPECT_FALSE(label->isVisible());
}

} // namespace
} // namespace kelto
