// The floating panel at the top edge of a desktop session window: pin, monitor and resolution
// choice, power control, Ctrl+Alt+Delete, session configuration, automatic size, full screen,
// remote update, an additional menu (paste as keystrokes, scale, scrolling, key combinations,
// pausing, screenshot, recording, statistics) and, in full screen, minimize and close. It holds
// no session logic: every user action is a log line and a signal that the window carries out.
// The user's view choices are read from the client settings store when it is built and written
// back when it is destroyed. Unless pinned, the panel collapses to a thin handle a second after
// the pointer left it. GUI thread.

#ifndef CLIENT_DESKTOP_DESKTOP_TOOLBAR_H
#define CLIENT_DESKTOP_DESKTOP_TOOLBAR_H

#include "proto/desktop.pb.h"
#include "proto/peer.pb.h"

#include <QAction>
#include <QFrame>
#include <QList>
#include <QSize>

#include <memory>

class QActionGroup;
class QMenu;
class QTimer;
class QToolBar;

namespace client {

// A monitor of the host, or the whole desktop (screen id -1), as a checkable strip entry.
class SelectScreenAction final : public QAction
{
    Q_OBJECT

public:
    explicit SelectScreenAction(QObject* parent);
    SelectScreenAction(int number, const proto::desktop::Screen& screen, bool is_primary,
                       QObject* parent);

    const proto::desktop::Screen& screen() const { return screen_; }

private:
    proto::desktop::Screen screen_;
    Q_DISABLE_COPY_MOVE(SelectScreenAction)
};

class DesktopToolBar final : public QFrame
{
    Q_OBJECT

public:
    DesktopToolBar(proto::peer::SessionType session_type, QWidget* parent);
    ~DesktopToolBar() final;

    static constexpr int kHideDelayMs = 1000;
    static constexpr int kMenuCloseCheckMs = 500;

    // Percent of the remote picture (50 … 100), or -1 while "Fit window" is checked.
    int scale() const { return scale_; }
    bool autoScrolling() const;
    bool sendKeyCombinations() const;
    bool pauseVideo() const;
    bool pauseAudio() const;
    bool isPanelHidden() const;
    bool isPanelPinned() const;
    // The handle shown while the panel is collapsed.
    QWidget* frame() const { return handle_; }
    QToolBar* strip() const { return toolbar_; }

    void enablePowerControl(bool enable);
    void enableRemoteUpdate(bool enable);
    void setScreenType(const proto::desktop::ScreenType& screen_type);
    void enableScreenSelect(bool enable);
    void enableVideoPauseFeature(bool enable);
    void enableAudioPauseFeature(bool enable);
    void enableCtrlAltDelFeature(bool enable);
    void enablePasteAsKeystrokesFeature(bool enable);
    void setScreenList(const proto::desktop::ScreenList& screen_list);
    void startRecording(bool enable);
    // Shows and enables (or hides and disables) the text chat launcher.
    void enableTextChat(bool enable);
    // The same for the system information and task manager launchers.
    void enableSystemInfo(bool enable);
    void enableTaskManager(bool enable);

    // The entries, by their object names ("action_pin" …), for the window and tests.
    QAction* action(const QString& name) const;
    QMenu* additionalMenu() const { return additional_menu_; }
    QMenu* scaleMenu() const { return scale_menu_; }
    QMenu* powerMenu() const { return power_menu_.get(); }
    QMenu* resolutionsMenu() const { return resolutions_menu_; }
    const QList<QAction*>& screenActions() const { return screen_actions_; }
    QSize currentResolution() const { return current_resolution_; }

Q_SIGNALS:
    void sig_pasteAsKeystrokes();
    void sig_keyCombination(QKeyCombination key_secuence);
    void sig_switchToFullscreen(bool fullscreen);
    void sig_switchToAutosize();
    void sig_settingsButton();
    void sig_screenSelected(const proto::desktop::Screen& screen);
    void sig_scaleChanged();
    void sig_autoScrollChanged(bool enabled);
    void sig_keyCombinationsChanged(bool enabled);
    void sig_takeScreenshot();
    void sig_powerControl(proto::desktop::PowerControl::Action action, bool wait);
    void sig_startRemoteUpdate();
    void sig_startStatistics();
    void sig_minimizeSession();
    void sig_closeSession();
    void sig_showHidePanel();
    void sig_recordingStateChanged(bool enable);
    void sig_videoPauseChanged(bool enable);
    void sig_audioPauseChanged(bool enable);
    // A launcher of another session type to the same host was triggered.
    void sig_startSession(proto::peer::SessionType session_type);
    void sig_startSystemInfo();
    void sig_startTaskManager();

protected:
    void enterEvent(QEnterEvent* event) final;
    void leaveEvent(QEvent* event) final;

private Q_SLOTS:
    void onHideTimer();
    void onFullscreenButton(bool checked);
    void onAutosizeButton();
    void onCtrlAltDel();
    void onPowerControl(QAction* action);
    void onChangeResolutionAction(QAction* action);
    void onChangeScreenAction(QAction* action);
    void onMenuShow();
    void onMenuHide();
    void onShowRecordSettings();

private:
    void buildForm();
    QAction* makeAction(const char* name, const char* text, const char* tool_tip,
                        const char* icon, bool checkable = false);
    void createAdditionalMenu();
    void showFullScreenButtons(bool show);
    void updateScaleMenu();
    void delayedHide();
    void refit();
    void setMenuOnPress(QAction* action, QMenu* menu);
    void onScaleGroup(QAction* action);
    void onFitWindow(bool checked);

    const proto::peer::SessionType session_type_;
    bool is_recording_started_ = false;
    bool remote_update_enabled_ = false;

    QToolBar* toolbar_ = nullptr;
    QWidget* handle_ = nullptr;
    QList<QAction*> actions_;

    std::unique_ptr<QMenu> power_menu_;
    QMenu* additional_menu_ = nullptr;
    QMenu* scale_menu_ = nullptr;
    QActionGroup* scale_group_ = nullptr;
    QTimer* hide_timer_ = nullptr;
    bool allow_hide_ = true;
    bool leave_event_ = true;
    int scale_ = 100;

    QSize current_resolution_{ -1, -1 };
    int64_t current_screen_id_ = -1;
    QList<QAction*> screen_actions_;
    QMenu* resolutions_menu_ = nullptr;
    QActionGroup* resolutions_group_ = nullptr;

    Q_DISABLE_COPY_MOVE(DesktopToolBar)
};

} // namespace client

#endif // CLIENT_DESKTOP_DESKTOP_TOOLBAR_H
