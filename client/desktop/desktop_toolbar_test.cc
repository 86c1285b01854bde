#include "client/desktop/desktop_toolbar.h"

#include "client/client_settings.h"
#include "client/testing/info_log_file.h"

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <optional>

namespace client {
namespace {

constexpr auto kManage = proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
constexpr auto kView = proto::peer::SESSION_TYPE_DESKTOP_VIEW;

class DesktopToolBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts from the defaults.
        ClientSettings settings;
        settings.setScale(-1);
        settings.setAutoScrolling(true);
        settings.setToolBarPinned(false);
        settings.setPauseVideo(true);
        settings.setPauseAudio(true);
        settings.setSendKeyCombinations(true);
        settings.setWaitForHost(true);
    }
};

TEST_F(DesktopToolBarTest, ChoicesPersistAcrossToolBars)
{
    {
        QWidget parent;
        DesktopToolBar toolbar(kManage, &parent);
        toolbar.action("action_fit_window")->setChecked(false);
        toolbar.action("action_scale70")->trigger();
        toolbar.action("action_autoscroll")->trigger();
        toolbar.action("action_pin")->trigger();
        // The pause entry is offered only by a host that can pause.
        toolbar.action("action_pause_video")->trigger();
        EXPECT_TRUE(toolbar.pauseVideo());
        toolbar.enableVideoPauseFeature(true);
        toolbar.action("action_pause_video")->trigger();
        toolbar.action("action_send_key_combinations")->trigger();
        EXPECT_EQ(toolbar.scale(), 70);
    }

    ClientSettings settings;
    EXPECT_EQ(settings.scale(), 70);
    EXPECT_FALSE(settings.autoScrolling());
    EXPECT_TRUE(settings.toolBarPinned());
    EXPECT_FALSE(settings.pauseVideo());
    EXPECT_TRUE(settings.pauseAudio());
    EXPECT_FALSE(settings.sendKeyCombinations());

    QWidget parent;
    DesktopToolBar toolbar(kManage, &parent);
    EXPECT_EQ(toolbar.scale(), 70);
    EXPECT_TRUE(toolbar.action("action_scale70")->isChecked());
    EXPECT_FALSE(toolbar.autoScrolling());
    EXPECT_TRUE(toolbar.isPanelPinned());
    EXPECT_FALSE(toolbar.isPanelHidden());
    EXPECT_FALSE(toolbar.pauseVideo());
    EXPECT_FALSE(toolbar.sendKeyCombinations());
}

TEST_F(DesktopToolBarTest, ViewSessionNeitherReadsNorWritesKeyCombinations)
{
    ClientSettings().setSendKeyCombinations(true);
    {
        QWidget parent;
        DesktopToolBar toolbar(kView, &parent);
        EXPECT_FALSE(toolbar.sendKeyCombinations());
        EXPECT_FALSE(toolbar.additionalMenu()->actions().contains(
            toolbar.action("action_send_key_combinations")));

        // A view session keeps the Ctrl+Alt+Delete button hidden whatever the host is.
        toolbar.enableCtrlAltDelFeature(true);
        EXPECT_FALSE(toolbar.action("action_cad")->isVisible());
    }
    EXPECT_TRUE(ClientSettings().sendKeyCombinations());
}

TEST_F(DesktopToolBarTest, ScaleMenuFollowsTheStoredScale)
{
    struct Case
    {
        int stored;
        int scale;
        bool fit_checked;
        const char* checked_entry;
        int after_unchecking_fit;
    };
    const Case cases[] = {
        { -1, -1, true, "action_scale100", 100 },
        { 100, 100, false, "action_scale100", 100 },
        { 80, 80, false, "action_scale80", 80 },
        { 50, 50, false, "action_scale50", 50 },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        ClientSettings().setScale(c.stored);

        QWidget parent;
        DesktopToolBar toolbar(kManage, &parent);
        QSignalSpy scale_changed(&toolbar, &DesktopToolBar::sig_scaleChanged);

        EXPECT_EQ(toolbar.scale(), c.scale);
        EXPECT_EQ(toolbar.action("action_fit_window")->isChecked(), c.fit_checked);
        EXPECT_EQ(toolbar.action("action_autoscroll")->isEnabled(), !c.fit_checked);
        EXPECT_EQ(toolbar.action(c.checked_entry)->isEnabled(), !c.fit_checked);
        EXPECT_TRUE(toolbar.action(c.checked_entry)->isChecked());

        toolbar.action("action_fit_window")->setChecked(false);
        EXPECT_EQ(toolbar.scale(), c.after_unchecking_fit);
        EXPECT_TRUE(toolbar.action("action_autoscroll")->isEnabled());
        EXPECT_EQ(scale_changed.count(), c.fit_checked ? 1 : 0);
    }
}

TEST_F(DesktopToolBarTest, AutoSizeLeavesFullScreenAndFitsTheWindow)
{
    ClientSettings().setScale(90);
    QWidget parent;
    DesktopToolBar toolbar(kManage, &parent);
    QSignalSpy fullscreen(&toolbar, &DesktopToolBar::sig_switchToFullscreen);
    QSignalSpy scale_changed(&toolbar, &DesktopToolBar::sig_scaleChanged);
    QSignalSpy autosize(&toolbar, &DesktopToolBar::sig_switchToAutosize);

    toolbar.action("action_fullscreen")->trigger();
    ASSERT_EQ(fullscreen.count(), 1);
    EXPECT_TRUE(fullscreen.at(0).at(0).toBool());
    EXPECT_TRUE(toolbar.action("action_close")->isVisible());

    toolbar.action("action_autosize")->trigger();
    EXPECT_EQ(fullscreen.count(), 1);
    EXPECT_FALSE(toolbar.action("action_fullscreen")->isChecked());
    EXPECT_FALSE(toolbar.action("action_close")->isVisible());
    EXPECT_FALSE(toolbar.action("action_minimize")->isVisible());
    EXPECT_EQ(scale_changed.count(), 1);
    EXPECT_EQ(autosize.count(), 1);
    EXPECT_EQ(toolbar.scale(), -1);
}

TEST_F(DesktopToolBarTest, PanelCollapsesWhenNotPinned)
{
    QWidget parent;
    DesktopToolBar toolbar(kManage, &parent);
    QSignalSpy show_hide(&toolbar, &DesktopToolBar::sig_showHidePanel);

    // Collapsed from the start; the collapse is announced once the event loop runs.
    EXPECT_TRUE(toolbar.isPanelHidden());
    EXPECT_TRUE(toolbar.frame()->isVisibleTo(&toolbar));
    EXPECT_EQ(show_hide.count(), 0);
    ASSERT_TRUE(show_hide.wait(2000));
    EXPECT_EQ(show_hide.count(), 1);
    EXPECT_TRUE(toolbar.isPanelHidden());

    // Pinned at start: open, and leaving starts no countdown.
    ClientSettings().setToolBarPinned(true);
    DesktopToolBar pinned(kManage, &parent);
    EXPECT_FALSE(pinned.isPanelHidden());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&pinned, &leave);
    QSignalSpy pinned_show_hide(&pinned, &DesktopToolBar::sig_showHidePanel);
    EXPECT_FALSE(pinned_show_hide.wait(DesktopToolBar::kHideDelayMs + 500));
    EXPECT_FALSE(pinned.isPanelHidden());
}

proto::desktop::ScreenList screenList(int screens, int64_t current, int64_t primary,
                                      std::vector<QSize> resolutions)
{
    proto::desktop::ScreenList list;
    for (int i = 0; i < screens; ++i)
    {
        proto::desktop::Screen* screen = list.add_screen();
        screen->set_id(100 + i);
        screen->set_title("screen " + std::to_string(i));
        screen->mutable_resolution()->set_width(1000 + i);
        screen->mutable_resolution()->set_height(700 + i);
    }
    list.set_current_screen(current);
    list.set_primary_screen(primary);
    for (const QSize& size : resolutions)
    {
        proto::desktop::Size* resolution = list.add_resolution();
        resolution->set_width(size.width());
        resolution->set_height(size.height());
    }
    return list;
}

TEST_F(DesktopToolBarTest, ScreenListBuildsMonitorAndResolutionEntries)
{
    struct Case
    {
        const char* name;
        proto::desktop::ScreenList list;
        QStringList tool_tips;
        QList<bool> checked;
        QList<bool> visible;
        int menu_owner; // Entry that carries the resolutions menu; -1 none.
        QStringList resolutions;
        QString checked_resolution;
        QSize current_resolution;
    };
    const std::vector<QSize> kSizes = { QSize(1024, 768), QSize(1001, 701), QSize(800, 600) };
    const Case cases[] = {
        { "empty list", screenList(0, -1, -1, {}), { "Resolution selection" }, { false },
          { false }, 0, {}, QString(), QSize(0, 0) },
        { "one screen", screenList(1, 100, 100, { QSize(1000, 700), QSize(800, 600) }),
          { "Resolution selection" }, { false }, { true }, 0, { "1000x700", "800x600" },
          "1000x700", QSize(1000, 700) },
        { "three screens, the second primary and current", screenList(3, 101, 101, kSizes),
          { "Monitor 1", "Monitor 2 (primary)", "Monitor 3", "Full Desktop" },
          { false, true, false, false }, { true, true, true, true }, 1,
          { "1024x768", "1001x701", "800x600" }, "1001x701", QSize(1001, 701) },
        { "whole desktop current", screenList(2, -1, 100, kSizes),
          { "Monitor 1 (primary)", "Monitor 2", "Full Desktop" }, { false, false, true },
          { true, true, true }, -1, {}, QString(), QSize(0, 0) },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QWidget parent;
        DesktopToolBar toolbar(kManage, &parent);

        // A list before this one leaves nothing behind.
        toolbar.setScreenList(screenList(4, 100, 100, kSizes));
        toolbar.setScreenList(c.list);

        const QList<QAction*>& entries = toolbar.screenActions();
        ASSERT_EQ(entries.size(), c.tool_tips.size());
        for (int i = 0; i < entries.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(entries[i]->toolTip(), c.tool_tips[i]);
            EXPECT_EQ(entries[i]->isChecked(), c.checked[i]);
            EXPECT_EQ(entries[i]->isVisible(), c.visible[i]);
            EXPECT_EQ(entries[i]->menu() == toolbar.resolutionsMenu(), i == c.menu_owner);
        }

        // The strip holds exactly these entries, right after the first separator.
        const QList<QAction*> strip = toolbar.strip()->actions();
        ASSERT_GE(strip.size(), entries.size() + 2);
        EXPECT_TRUE(strip[1]->isSeparator());
        for (int i = 0; i < entries.size(); ++i)
            EXPECT_EQ(strip[2 + i], entries[i]);
        EXPECT_EQ(strip[2 + entries.size()], toolbar.action("action_power_control"));

        QStringList texts;
        QString checked;
        for (QAction* item : toolbar.resolutionsMenu()->actions())
        {
            texts.append(item->text());
            if (item->isChecked())
                checked = item->text();
        }
        EXPECT_EQ(texts, c.resolutions);
        EXPECT_EQ(checked, c.checked_resolution);
        EXPECT_EQ(toolbar.currentResolution(), c.current_resolution);
    }
}

TEST_F(DesktopToolBarTest, MonitorIconsAndSelections)
{
    QWidget parent;
    DesktopToolBar toolbar(kManage, &parent);
    toolbar.setScreenList(screenList(11, 101, 100, { QSize(1001, 701), QSize(640, 480) }));
    QSignalSpy selected(&toolbar, &DesktopToolBar::sig_screenSelected);

    const QList<QAction*>& entries = toolbar.screenActions();
    ASSERT_EQ(entries.size(), 12);
    for (int i = 0; i < 11; ++i)
    {
        const QString expected = i < 9 ? QStringLiteral(":/img/monitor-%1.svg").arg(i + 1)
                                       : QStringLiteral(":/img/monitor-n.svg");
        EXPECT_FALSE(entries[i]->icon().isNull()) << expected.toStdString();
    }

    // A monitor: its screen as it came in the list.
    entries[2]->trigger();
    // The whole desktop: only id -1.
    entries[11]->trigger();
    ASSERT_EQ(selected.count(), 2);
    const auto monitor = selected.at(0).at(0).value<proto::desktop::Screen>();
    EXPECT_EQ(monitor.id(), 102);
    EXPECT_EQ(monitor.title(), "screen 2");
    const auto desktop = selected.at(1).at(0).value<proto::desktop::Screen>();
    EXPECT_EQ(desktop.id(), -1);
    EXPECT_FALSE(desktop.has_resolution());

    // The current resolution again: nothing; another one: the current screen with it.
    QList<QAction*> resolutions = toolbar.resolutionsMenu()->actions();
    ASSERT_EQ(resolutions.size(), 2);
    resolutions[0]->trigger();
    EXPECT_EQ(selected.count(), 2);
    resolutions[1]->trigger();
    ASSERT_EQ(selected.count(), 3);
    const auto resized = selected.at(2).at(0).value<proto::desktop::Screen>();
    EXPECT_EQ(resized.id(), 101);
    EXPECT_EQ(resized.resolution().width(), 640);
    EXPECT_EQ(resized.resolution().height(), 480);
    EXPECT_TRUE(resized.title().empty());
    EXPECT_EQ(toolbar.currentResolution(), QSize(1001, 701));
}

// Answers the next modal message box with |button|, after ticking its check box to |check|.
void answerNextMessageBox(QMessageBox::StandardButton button, std::optional<bool> check)
{
    QTimer::singleShot(0, [button, check]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
        {
            answerNextMessageBox(button, check);
            return;
        }
        if (check && box->checkBox())
            box->checkBox()->setChecked(*check);
        box->button(button)->click();
    });
}

TEST_F(DesktopToolBarTest, PowerControlAsksFirst)
{
    QWidget parent;
    DesktopToolBar toolbar(kManage, &parent);
    QSignalSpy power(&toolbar, &DesktopToolBar::sig_powerControl);

    toolbar.enablePowerControl(true);
    toolbar.enablePowerControl(true);
    ASSERT_TRUE(toolbar.powerMenu());
    EXPECT_EQ(toolbar.powerMenu()->actions().size(), 6); // Five entries and a separator.
    EXPECT_TRUE(toolbar.action("action_power_control")->isVisible());

    // Rejected: nothing stored, nothing sent.
    answerNextMessageBox(QMessageBox::No, false);
    toolbar.action("action_reboot")->trigger();
    EXPECT_EQ(power.count(), 0);
    EXPECT_TRUE(ClientSettings().waitForHost());

    // Accepted reboot: the wait choice is stored and sent.
    answerNextMessageBox(QMessageBox::Yes, false);
    toolbar.action("action_reboot")->trigger();
    ASSERT_EQ(power.count(), 1);
    EXPECT_EQ(power.at(0).at(0).value<proto::desktop::PowerControl::Action>(),
              proto::desktop::PowerControl::ACTION_REBOOT);
    EXPECT_FALSE(power.at(0).at(1).toBool());
    EXPECT_FALSE(ClientSettings().waitForHost());

    answerNextMessageBox(QMessageBox::Yes, std::nullopt);
    toolbar.action("action_lock")->trigger();
    ASSERT_EQ(power.count(), 2);
    EXPECT_EQ(power.at(1).at(0).value<proto::desktop::PowerControl::Action>(),
              proto::desktop::PowerControl::ACTION_LOCK);

    toolbar.enablePowerControl(false);
    EXPECT_EQ(toolbar.powerMenu(), nullptr);
    EXPECT_FALSE(toolbar.action("action_power_control")->isVisible());
}

TEST_F(DesktopToolBarTest, RecordingToggleAndRemoteUpdateGate)
{
    QWidget parent;
    DesktopToolBar toolbar(kManage, &parent);
    QSignalSpy recording(&toolbar, &DesktopToolBar::sig_recordingStateChanged);

    toolbar.startRecording(true);
    toolbar.startRecording(true);
    EXPECT_EQ(recording.count(), 2);
    EXPECT_EQ(toolbar.action("action_start_recording")->text(), "Stop recording");
    toolbar.action("action_start_recording")->trigger();
    ASSERT_EQ(recording.count(), 3);
    EXPECT_FALSE(recording.at(2).at(0).toBool());
    EXPECT_EQ(toolbar.action("action_start_recording")->text(), "Start recording");

    proto::desktop::ScreenType lock_screen;
    lock_screen.set_type(proto::desktop::ScreenType::TYPE_LOCK);
    toolbar.setScreenType(lock_screen);
    EXPECT_FALSE(toolbar.action("action_update")->isVisible());

    toolbar.enableRemoteUpdate(true);
    EXPECT_TRUE(toolbar.action("action_update")->isVisible());
    toolbar.setScreenType(lock_screen);
    EXPECT_FALSE(toolbar.action("action_update")->isVisible());
}

TEST_F(DesktopToolBarTest, FileTransferLauncherAsksForItsSession)
{
    QWidget parent;
    for (proto::peer::SessionType type : { kManage, kView })
    {
        DesktopToolBar toolbar(type, &parent);
        QSignalSpy sessions(&toolbar, &DesktopToolBar::sig_startSession);
        QAction* launcher = toolbar.action("action_file_transfer");
        ASSERT_NE(launcher, nullptr);
        EXPECT_FALSE(launcher->icon().isNull());
        launcher->trigger();
        ASSERT_EQ(sessions.count(), 1);
        EXPECT_EQ(sessions[0][0].value<proto::peer::SessionType>(),
                  proto::peer::SESSION_TYPE_FILE_TRANSFER);
    }
}

// The entries that open another session beside the desktop ask for their type and say so in
// the log, in the words the log's readers search for (the file quotes each line's message).
TEST_F(DesktopToolBarTest, SessionEntriesAskForTheirTypeAndLogIt)
{
    struct Case
    {
        const char* action;
        proto::peer::SessionType type;
        const char* line;
    };
    const Case cases[] = {
        { "action_text_chat", proto::peer::SESSION_TYPE_TEXT_CHAT,
          "\"[ACTION] Text chat requested\"" },
        { "action_port_forwarding", proto::peer::SESSION_TYPE_PORT_FORWARDING,
          "\"[ACTION] Port forwarding requested\"" },
        { "action_file_transfer", proto::peer::SESSION_TYPE_FILE_TRANSFER,
          "\"[ACTION] File transfer requested\"" },
    };

    testing::InfoLogFile log_file;
    ASSERT_TRUE(log_file.isStarted());

    QWidget parent;
    DesktopToolBar toolbar(kManage, &parent);
    QSignalSpy sessions(&toolbar, &DesktopToolBar::sig_startSession);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.action);
        QAction* entry = toolbar.action(c.action);
        ASSERT_NE(entry, nullptr);
        sessions.clear();
        entry->trigger();
        ASSERT_EQ(sessions.count(), 1);
        EXPECT_EQ(sessions[0][0].value<proto::peer::SessionType>(), c.type);
    }

    const QByteArray log = log_file.stopAndRead();
    for (const Case& c : cases)
        EXPECT_EQ(log.count(c.line), 1) << c.line;
}

} // namespace
} // namespace client
