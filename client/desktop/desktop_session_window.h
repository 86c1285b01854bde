// The top-level window of a desktop manage or view session. It makes the session's
// ClientDesktop (on the session thread), shows the remote screen in a DesktopWidget inside a
// scroll area with the DesktopToolBar floating over it, and relays between the three: tool-bar
// commands and local input go to the client as queued signals; the client's capabilities,
// screens, frames and cursor come back to the window's slots. It fits the picture to the
// window (or a fixed scale), sizes itself to the remote screen on the first frame, handles full
// screen and minimizing (pausing video and audio), auto-scrolling at the edges, wheel notches,
// the mapping of pointer positions to remote coordinates and the remote cursor. The geometry of
// the view (picture size, remote points, scroll steps) is computed by DesktopViewport.
//
// GUI thread, except createClient(), which runs on the session thread before the window shows.

#ifndef CLIENT_DESKTOP_DESKTOP_SESSION_WINDOW_H
#define CLIENT_DESKTOP_DESKTOP_SESSION_WINDOW_H

#include "client/desktop/client_desktop.h"
#include "client/desktop/desktop_features.h"
#include "client/desktop/desktop_viewport.h"
#include "client/session_window.h"
#include "proto/desktop.pb.h"
#include "proto/peer.pb.h"

#include <QSize>

#include <functional>
#include <memory>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QTimer;

namespace base {
class Frame;
class MouseCursor;
} // namespace base

namespace client {

class DesktopToolBar;
class DesktopToolWindows;
class DesktopWidget;
class StatisticsDialog;
class SystemInfoSessionWindow;
class TaskManagerWindow;

class DesktopSessionWindow final : public SessionWindow
{
    Q_OBJECT

public:
    DesktopSessionWindow(proto::peer::SessionType session_type,
                         const proto::desktop::Config& desktop_config,
                         QWidget* parent = nullptr);
    ~DesktopSessionWindow() final;

    static constexpr int kResizeDelayMs = 500;
    static constexpr int kScrollIntervalMs = 15;
    // Largest side of a remote cursor picture after scaling to the local DPI.
    static constexpr int kMaxCursorSide = 1024;

    // Asks for the screenshot file: returns the path and sets |selected_filter|; replaceable so
    // that tests need no native dialog.
    using SaveFileChooser = std::function<QString(QWidget* parent, QString* selected_filter)>;
    static void setSaveFileChooserForTesting(SaveFileChooser chooser);

    // For tests and the window's neighbours.
    DesktopWidget* desktopWidget() const { return desktop_; }
    DesktopToolBar* toolBar() const { return toolbar_; }
    QScrollArea* scrollArea() const { return scroll_area_; }
    StatisticsDialog* statisticsDialog() const;
    SystemInfoSessionWindow* systemInfoWindow() const;
    TaskManagerWindow* taskManagerWindow() const;
    const proto::desktop::Config& desktopConfig() const { return desktop_config_; }
    QSize remoteScreenSize() const { return screen_size_; }
    // The label over the view that says what the window waits for (hidden once a picture came).
    QLabel* waitingLabel() const { return waiting_label_; }

Q_SIGNALS:
    void sig_desktopConfigChanged(const proto::desktop::Config& config);
    void sig_screenSelected(const proto::desktop::Screen& screen);
    void sig_preferredSizeChanged(int width, int height);
    void sig_videoPaused(bool enable);
    void sig_audioPaused(bool enable);
    void sig_videoRecording(bool enable, const QString& file_path);
    void sig_keyEvent(const proto::desktop::KeyEvent& event);
    void sig_textEvent(const proto::desktop::TextEvent& event);
    void sig_mouseEvent(const proto::desktop::MouseEvent& event);
    void sig_powerControl(proto::desktop::PowerControl::Action action);
    void sig_remoteUpdate();
    void sig_metricsRequested();
    void sig_systemInfoRequested(const proto::system_info::SystemInfoRequest& request);
    void sig_taskManager(const proto::task_manager::ClientToHost& message);

public Q_SLOTS:
    void onShowWindow();
    void onConfigRequired();
    void onCapabilitiesChanged(const proto::desktop::Capabilities& capabilities);
    void onScreenListChanged(const proto::desktop::ScreenList& screen_list);
    void onScreenTypeChanged(const proto::desktop::ScreenType& screen_type);
    void onCursorPositionChanged(const proto::desktop::CursorPosition& cursor_position);
    void onSystemInfoChanged(const proto::system_info::SystemInfo& system_info);
    void onTaskManagerChanged(const proto::task_manager::HostToClient& message);
    void onMetricsChanged(const client::ClientDesktop::Metrics& metrics);
    void onFrameError(proto::desktop::VideoErrorCode error_code);
    void onFrameChanged(const QSize& screen_size, std::shared_ptr<base::Frame> frame);
    void onDrawFrame();
    void onMouseCursorChanged(std::shared_ptr<base::MouseCursor> mouse_cursor);

protected:
    bool eventFilter(QObject* object, QEvent* event) final;
    void focusOutEvent(QFocusEvent* event) final;
    void leaveEvent(QEvent* event) final;
    void resizeEvent(QResizeEvent* event) final;
    void closeEvent(QCloseEvent* event) final;
    void showEvent(QShowEvent* event) final;
    void changeEvent(QEvent* event) final;

    Client* createClient() final;
    void onInternalReset() final;

private Q_SLOTS:
    void onMouseEvent(const proto::desktop::MouseEvent& event);
    void changeSettings();
    void onConfigChanged(const proto::desktop::Config& config);
    void autosizeWindow();
    void takeScreenshot();
    void scaleDesktop();
    void onResizeTimer();
    void onScrollTimer();
    void onPasteKeystrokes();
    void onShowHidePanel();

private:
    friend class DesktopSessionWindowTestPeer;

    void onPowerControl(proto::desktop::PowerControl::Action action, bool wait);
    // Opens a session of another type to the same host with this session's credentials.
    void onStartSession(proto::peer::SessionType session_type);
    // System information and the task manager run over this session's own connection.
    void onStartSystemInfo();
    void onStartTaskManager();
    void closeToolWindows();
    void onRecordingStateChanged(bool enable);
    void onSwitchToFullscreen(bool fullscreen);
    void onMinimizeFromFullscreen();
    void placeToolBar();
    // Shows |text| over the view while no picture has come (hidden when empty).
    void setWaitingText(const QString& text);
    // The remote screen's size with the tool bar's scale.
    DesktopViewport viewport() const;

    const proto::peer::SessionType session_type_;
    proto::desktop::Config desktop_config_;
    uint32_t video_encodings_ = 0;

    QHBoxLayout* layout_ = nullptr;
    QScrollArea* scroll_area_ = nullptr;
    DesktopToolBar* toolbar_ = nullptr;
    DesktopWidget* desktop_ = nullptr;
    // Over the empty view until the first picture: what the window waits for.
    QLabel* waiting_label_ = nullptr;

    DesktopToolWindows* tool_windows_ = nullptr;

    QTimer* resize_timer_ = nullptr;
    QSize screen_size_{ -1, -1 };
    QTimer* scroll_timer_ = nullptr;
    QPoint scroll_delta_;

    bool is_maximized_ = false;
    bool is_minimized_from_full_screen_ = false;

    QPoint start_panel_pos_;
    bool panel_moving_ = false;
    int panel_pos_x_ = 50;

    bool video_pause_last_ = true;
    bool video_paused_ = false;
    bool audio_pause_last_ = true;
    bool audio_paused_ = false;

    // What the host turned off, from its capabilities' flags.
    DesktopFeatures features_;

    QPoint wheel_angle_;

    Q_DISABLE_COPY_MOVE(DesktopSessionWindow)
};

} // namespace client

#endif // CLIENT_DESKTOP_DESKTOP_SESSION_WINDOW_H
