// Past 800 lines on purpose: what is left relays between the client, the widget and the tool
// bar, which share the window's state; the arithmetic of the view is DesktopViewport's, the
// windows opened beside the session are DesktopToolWindows', the host's switches are
// DesktopFeatures'.

#include "client/desktop/desktop_session_window.h"

#include "base/codec/video_codecs.h"
#include "base/desktop/frame.h"
#include "base/desktop/mouse_cursor.h"
#include "base/logging.h"
#include "client/client_settings.h"
#include "client/desktop/desktop_config_dialog.h"
#include "client/desktop/desktop_tool_windows.h"
#include "client/desktop/desktop_toolbar.h"
#include "client/desktop/desktop_widget.h"
#include "client/session_state.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>

namespace client {

namespace {

DesktopSessionWindow::SaveFileChooser g_save_file_chooser;

} // namespace

DesktopSessionWindow::DesktopSessionWindow(proto::peer::SessionType session_type,
                                           const proto::desktop::Config& desktop_config,
                                           QWidget* parent)
    : SessionWindow(nullptr, parent),
      session_type_(session_type),
      desktop_config_(desktop_config)
{
    LOG(INFO) << "Ctor";

    setMinimumSize(400, 300);

    desktop_ = new DesktopWidget(this);

    scroll_area_ = new QScrollArea(this);
    scroll_area_->setAlignment(Qt::AlignCenter);
    scroll_area_->setFrameShape(QFrame::NoFrame);
    scroll_area_->setWidget(desktop_);
    scroll_area_->viewport()->setStyleSheet(QStringLiteral("background-color: rgb(25, 25, 25);"));

    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(scroll_area_);

    // Until the first picture the view is empty: it says what it waits for, word-wrapped to
    // fit the smallest window.
    waiting_label_ = new QLabel(scroll_area_->viewport());
    waiting_label_->setAlignment(Qt::AlignCenter);
    waiting_label_->setWordWrap(true);
    waiting_label_->setMargin(24);
    waiting_label_->setStyleSheet(QStringLiteral("color: rgb(220, 220, 220); font-size: 15px;"));
    setWaitingText(tr("Waiting for the remote computer to begin the session. "
                      "If a person there has to accept the connection, it begins when they do."));
    connect(this, &SessionWindow::sig_sessionBegun, this, [this]() {
        if (!desktop_->currentFrame())
            setWaitingText(tr("Waiting for the remote computer's screen: its desktop is starting."));
    });

    toolbar_ = new DesktopToolBar(session_type_, scroll_area_);
    toolbar_->installEventFilter(this);

    tool_windows_ = new DesktopToolWindows(this);
    connect(tool_windows_, &DesktopToolWindows::sig_metricsRequested, this,
            &DesktopSessionWindow::sig_metricsRequested);
    connect(tool_windows_, &DesktopToolWindows::sig_systemInfoRequested, this,
            &DesktopSessionWindow::sig_systemInfoRequested);
    connect(tool_windows_, &DesktopToolWindows::sig_taskManager, this,
            &DesktopSessionWindow::sig_taskManager);

    resize_timer_ = new QTimer(this);
    connect(resize_timer_, &QTimer::timeout, this, &DesktopSessionWindow::onResizeTimer);

    scroll_timer_ = new QTimer(this);
    connect(scroll_timer_, &QTimer::timeout, this, &DesktopSessionWindow::onScrollTimer);

    desktop_->enableKeyCombinations(toolbar_->sendKeyCombinations());
    desktop_->enableRemoteCursorPosition(desktop_config_.flags() & proto::desktop::CURSOR_POSITION);
    desktop_->update();

    connect(toolbar_, &DesktopToolBar::sig_keyCombination, desktop_,
            &DesktopWidget::executeKeyCombination);
    connect(toolbar_, &DesktopToolBar::sig_settingsButton, this,
            &DesktopSessionWindow::changeSettings);
    connect(toolbar_, &DesktopToolBar::sig_switchToAutosize, this,
            &DesktopSessionWindow::autosizeWindow);
    connect(toolbar_, &DesktopToolBar::sig_takeScreenshot, this,
            &DesktopSessionWindow::takeScreenshot);
    connect(toolbar_, &DesktopToolBar::sig_scaleChanged, this,
            &DesktopSessionWindow::scaleDesktop);
    connect(toolbar_, &DesktopToolBar::sig_minimizeSession, this,
            &DesktopSessionWindow::onMinimizeFromFullscreen);
    connect(toolbar_, &DesktopToolBar::sig_closeSession, this, &DesktopSessionWindow::close);
    connect(toolbar_, &DesktopToolBar::sig_showHidePanel, this,
            &DesktopSessionWindow::onShowHidePanel);

    video_pause_last_ = toolbar_->pauseVideo();
    connect(toolbar_, &DesktopToolBar::sig_videoPauseChanged, this,
            [this](bool enable) { video_pause_last_ = enable; });
    audio_pause_last_ = toolbar_->pauseAudio();
    connect(toolbar_, &DesktopToolBar::sig_audioPauseChanged, this,
            [this](bool enable) { audio_pause_last_ = enable; });

    connect(toolbar_, &DesktopToolBar::sig_screenSelected, this,
            &DesktopSessionWindow::sig_screenSelected);
    connect(toolbar_, &DesktopToolBar::sig_powerControl, this,
            &DesktopSessionWindow::onPowerControl);
    connect(toolbar_, &DesktopToolBar::sig_startRemoteUpdate, this,
            &DesktopSessionWindow::sig_remoteUpdate);
    connect(toolbar_, &DesktopToolBar::sig_startStatistics, this,
            &DesktopSessionWindow::sig_metricsRequested);
    connect(toolbar_, &DesktopToolBar::sig_startSession, this,
            &DesktopSessionWindow::onStartSession);
    connect(toolbar_, &DesktopToolBar::sig_startSystemInfo, this,
            &DesktopSessionWindow::onStartSystemInfo);
    connect(toolbar_, &DesktopToolBar::sig_startTaskManager, this,
            &DesktopSessionWindow::onStartTaskManager);
    connect(toolbar_, &DesktopToolBar::sig_pasteAsKeystrokes, this,
            &DesktopSessionWindow::onPasteKeystrokes);
    connect(toolbar_, &DesktopToolBar::sig_switchToFullscreen, this,
            &DesktopSessionWindow::onSwitchToFullscreen);
    connect(toolbar_, &DesktopToolBar::sig_keyCombinationsChanged, desktop_,
            &DesktopWidget::enableKeyCombinations);
    connect(toolbar_, &DesktopToolBar::sig_recordingStateChanged, this,
            &DesktopSessionWindow::onRecordingStateChanged);

    desktop_->installEventFilter(this);
    scroll_area_->viewport()->installEventFilter(this);

    connect(desktop_, &DesktopWidget::sig_mouseEvent, this, &DesktopSessionWindow::onMouseEvent);
    connect(desktop_, &DesktopWidget::sig_keyEvent, this, &DesktopSessionWindow::sig_keyEvent);

    desktop_->setFocus();
}

DesktopSessionWindow::~DesktopSessionWindow()
{
    LOG(INFO) << "Dtor";
}

StatisticsDialog* DesktopSessionWindow::statisticsDialog() const
{
    return tool_windows_->statisticsDialog();
}

SystemInfoSessionWindow* DesktopSessionWindow::systemInfoWindow() const
{
    return tool_windows_->systemInfoWindow();
}

TaskManagerWindow* DesktopSessionWindow::taskManagerWindow() const
{
    return tool_windows_->taskManagerWindow();
}

// static
void DesktopSessionWindow::setSaveFileChooserForTesting(SaveFileChooser chooser)
{
    g_save_file_chooser = std::move(chooser);
}

Client* DesktopSessionWindow::createClient()
{
    LOG(INFO) << "=== DesktopSessionWindow::createClient() called ===";
    LOG(INFO) << "Create client";

    auto* client = new ClientDesktop();
    const auto queued = Qt::QueuedConnection;

    connect(client, &ClientDesktop::sig_showSessionWindow, this,
            &DesktopSessionWindow::onShowWindow, queued);
    connect(client, &ClientDesktop::sig_configRequired, this,
            &DesktopSessionWindow::onConfigRequired, queued);
    connect(client, &ClientDesktop::sig_capabilities, this,
            &DesktopSessionWindow::onCapabilitiesChanged, queued);
    connect(client, &ClientDesktop::sig_screenListChanged, this,
            &DesktopSessionWindow::onScreenListChanged, queued);
    connect(client, &ClientDesktop::sig_screenTypeChanged, this,
            &DesktopSessionWindow::onScreenTypeChanged, queued);
    connect(client, &ClientDesktop::sig_cursorPositionChanged, this,
            &DesktopSessionWindow::onCursorPositionChanged, queued);
    connect(client, &ClientDesktop::sig_systemInfo, this,
            &DesktopSessionWindow::onSystemInfoChanged, queued);
    connect(client, &ClientDesktop::sig_taskManager, this,
            &DesktopSessionWindow::onTaskManagerChanged, queued);
    connect(client, &ClientDesktop::sig_metrics, this, &DesktopSessionWindow::onMetricsChanged,
            queued);
    connect(client, &ClientDesktop::sig_frameError, this, &DesktopSessionWindow::onFrameError,
            queued);
    connect(client, &ClientDesktop::sig_frameChanged, this,
            &DesktopSessionWindow::onFrameChanged, queued);
    connect(client, &ClientDesktop::sig_drawFrame, this, &DesktopSessionWindow::onDrawFrame,
            queued);
    connect(client, &ClientDesktop::sig_mouseCursorChanged, this,
            &DesktopSessionWindow::onMouseCursorChanged, queued);

    connect(this, &DesktopSessionWindow::sig_desktopConfigChanged, client,
            &ClientDesktop::setDesktopConfig, queued);
    connect(this, &DesktopSessionWindow::sig_screenSelected, client,
            &ClientDesktop::setCurrentScreen, queued);
    connect(this, &DesktopSessionWindow::sig_preferredSizeChanged, client,
            &ClientDesktop::setPreferredSize, queued);
    connect(this, &DesktopSessionWindow::sig_videoPaused, client, &ClientDesktop::setVideoPause,
            queued);
    connect(this, &DesktopSessionWindow::sig_audioPaused, client, &ClientDesktop::setAudioPause,
            queued);
    connect(this, &DesktopSessionWindow::sig_videoRecording, client,
            &ClientDesktop::setVideoRecording, queued);
    connect(this, &DesktopSessionWindow::sig_keyEvent, client, &ClientDesktop::onKeyEvent, queued);
    connect(this, &DesktopSessionWindow::sig_textEvent, client, &ClientDesktop::onTextEvent,
            queued);
    connect(this, &DesktopSessionWindow::sig_mouseEvent, client, &ClientDesktop::onMouseEvent,
            queued);
    connect(this, &DesktopSessionWindow::sig_powerControl, client,
            &ClientDesktop::onPowerControl, queued);
    connect(this, &DesktopSessionWindow::sig_remoteUpdate, client, &ClientDesktop::onRemoteUpdate,
            queued);
    connect(this, &DesktopSessionWindow::sig_systemInfoRequested, client,
            &ClientDesktop::onSystemInfoRequest, queued);
    connect(this, &DesktopSessionWindow::sig_taskManager, client, &ClientDesktop::onTaskManager,
            queued);
    connect(this, &DesktopSessionWindow::sig_metricsRequested, client,
            &ClientDesktop::onMetricsRequest, queued);

    client->setDesktopConfig(desktop_config_);
    return client;
}

void DesktopSessionWindow::onShowWindow()
{
    LOG(INFO) << "Show window";
    showNormal();
    activateWindow();
    toolbar_->enableTextChat(true);
}


void DesktopSessionWindow::onConfigRequired()
{
    LOG(INFO) << "Config required";

    if (video_encodings_ & base::supportedVideoEncodings())
    {
        LOG(INFO) << "Current video encoding not supported by host";
        QMessageBox::warning(this, tr("Warning"),
                             tr("The current video encoding is not supported by the host. "
                                "Please specify a different video encoding."),
                             QMessageBox::Ok);

        auto* dialog =
            new DesktopConfigDialog(session_type_, desktop_config_, video_encodings_, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &DesktopConfigDialog::sig_configChanged, this,
                &DesktopSessionWindow::onConfigChanged);
        connect(dialog, &DesktopConfigDialog::rejected, this, &DesktopSessionWindow::close);
        dialog->show();
        dialog->activateWindow();
        return;
    }

    LOG(INFO) << "No supported video encodings";
    QMessageBox::warning(this, tr("Warning"), tr("There are no supported video encodings."),
                         QMessageBox::Ok);
    close();
}

void DesktopSessionWindow::onCapabilitiesChanged(const proto::desktop::Capabilities& capabilities)
{
    video_encodings_ = capabilities.video_encodings();

    const QStringList extensions = QString::fromStdString(capabilities.extensions())
                                       .split(QLatin1Char(';'), Qt::SkipEmptyParts);

    toolbar_->enableRemoteUpdate(false);

    const std::shared_ptr<SessionState> session_state = sessionState();
    if (extensions.contains(QStringLiteral("remote_update")) && session_state &&
        Client::version() > session_state->hostVersion())
    {
        toolbar_->enableRemoteUpdate(true);
    }
    toolbar_->enablePowerControl(extensions.contains(QStringLiteral("power_control")));
    toolbar_->enableScreenSelect(extensions.contains(QStringLiteral("select_screen")));
    toolbar_->enableSystemInfo(extensions.contains(QStringLiteral("system_info")));
    toolbar_->enableTaskManager(extensions.contains(QStringLiteral("task_manager")));
    toolbar_->enableVideoPauseFeature(extensions.contains(QStringLiteral("video_pause")));
    toolbar_->enableAudioPauseFeature(extensions.contains(QStringLiteral("audio_pause")));

    toolbar_->enableCtrlAltDelFeature(capabilities.os_type() ==
                                      proto::desktop::Capabilities::OS_TYPE_WINDOWS);

    for (const auto& flag : capabilities.flag())
    {
        if (flag.name() == "disable_paste_as_keystrokes")
        {
            toolbar_->enablePasteAsKeystrokesFeature(!flag.value());
            continue;
        }

        if (!features_.readFlag(flag.name(), flag.value()))
            LOG(ERROR) << "Unknown flag" << flag.name() << "with value" << flag.value();
    }
}

void DesktopSessionWindow::onScreenListChanged(const proto::desktop::ScreenList& screen_list)
{
    toolbar_->setScreenList(screen_list);
}

void DesktopSessionWindow::onScreenTypeChanged(const proto::desktop::ScreenType& screen_type)
{
    toolbar_->setScreenType(screen_type);
}

void DesktopSessionWindow::onCursorPositionChanged(
    const proto::desktop::CursorPosition& cursor_position)
{
    base::Frame* frame = desktop_->currentFrame();
    if (!frame || frame->size().isEmpty())
        return;

    // The host's coordinates are any 32-bit values: the products are taken in 64 bits and the
    // results bounded to the widget before they become ints.
    const QSize frame_size = frame->size();
    const double x = double(int64_t(desktop_->width()) * cursor_position.x()) / frame_size.width();
    const double y =
        double(int64_t(desktop_->height()) * cursor_position.y()) / frame_size.height();
    desktop_->setRemoteCursorPosition(
        QPoint(int(std::clamp(x, 0.0, double(desktop_->width()))),
               int(std::clamp(y, 0.0, double(desktop_->height())))));
    desktop_->update();
}

void DesktopSessionWindow::onMetricsChanged(const ClientDesktop::Metrics& metrics)
{
    tool_windows_->showMetrics(metrics);
}

void DesktopSessionWindow::onFrameError(proto::desktop::VideoErrorCode error_code)
{
    desktop_->setFrameError(error_code);
    desktop_->update();
}

void DesktopSessionWindow::onFrameChanged(const QSize& screen_size,
                                          std::shared_ptr<base::Frame> frame)
{
    screen_size_ = screen_size;
    LOG(INFO) << "Screen size changed:" << screen_size;

    const bool has_old_frame = desktop_->currentFrame() != nullptr;
    desktop_->setFrame(std::move(frame));
    setWaitingText(QString());
    scaleDesktop();

    if (!has_old_frame)
    {
        LOG(INFO) << "Resize window (first frame)";
        autosizeWindow();

        if (ClientSettings().recordSessions())
        {
            LOG(INFO) << "Auto-recording enabled";
            toolbar_->startRecording(true);
        }
    }
}

void DesktopSessionWindow::onDrawFrame()
{
    desktop_->refreshFrame();
    toolbar_->update();
}

void DesktopSessionWindow::onMouseCursorChanged(std::shared_ptr<base::MouseCursor> mouse_cursor)
{
    if (!mouse_cursor || !mouse_cursor->isValid())
        return;

    QPoint local_dpi(96, 96);
    if (QScreen* current_screen = screen())
    {
        local_dpi = QPoint(int(current_screen->logicalDotsPerInchX()),
                           int(current_screen->logicalDotsPerInchY()));
    }

    const QImage image(reinterpret_cast<const uchar*>(mouse_cursor->constImage().constData()),
                       mouse_cursor->width(), mouse_cursor->height(), mouse_cursor->width() * 4,
                       QImage::Format_ARGB32);
    const QPoint cursor_dpi = mouse_cursor->constDpi();

    if (local_dpi == cursor_dpi || cursor_dpi.x() <= 0 || cursor_dpi.y() <= 0)
    {
        // The pixmap takes its own copy, so the cursor's bytes may go afterwards.
        desktop_->setCursorShape(QPixmap::fromImage(image), mouse_cursor->hotSpot());
        return;
    }

    // A host may state any DPI from 1 up: the scaled picture is kept within kMaxCursorSide so
    // that a tiny DPI cannot make the client allocate gigabytes.
    const double sx = std::min(double(local_dpi.x()) / cursor_dpi.x(),
                               double(kMaxCursorSide) / mouse_cursor->width());
    const double sy = std::min(double(local_dpi.y()) / cursor_dpi.y(),
                               double(kMaxCursorSide) / mouse_cursor->height());
    const int width = std::max(int(mouse_cursor->width() * sx), 1);
    const int height = std::max(int(mouse_cursor->height() * sy), 1);
    const QImage scaled =
        image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QPoint hotspot(int(mouse_cursor->hotSpotX() * sx), int(mouse_cursor->hotSpotY() * sy));
    desktop_->setCursorShape(QPixmap::fromImage(scaled), hotspot);
}

void DesktopSessionWindow::closeEvent(QCloseEvent* event)
{
    LOG(INFO) << "Close event";
    closeToolWindows();
    SessionWindow::closeEvent(event);
}

void DesktopSessionWindow::onInternalReset()
{
    LOG(INFO) << "Internal reset";
    closeToolWindows();
    tool_windows_->closeStatistics();

    video_encodings_ = 0;
    resize_timer_->stop();
    screen_size_ = QSize(-1, -1);
    scroll_timer_->stop();
    scroll_delta_ = QPoint();

    video_pause_last_ = true;
    audio_pause_last_ = true;
    video_paused_ = false;
    audio_paused_ = false;

    features_ = DesktopFeatures();

    wheel_angle_ = QPoint();
    desktop_->setFrame(nullptr);
    setWaitingText(tr("Waiting for the remote computer to begin the session again."));
}

void DesktopSessionWindow::setWaitingText(const QString& text)
{
    waiting_label_->setText(text);
    waiting_label_->setVisible(!text.isEmpty());
    waiting_label_->setGeometry(scroll_area_->viewport()->rect());
    waiting_label_->raise();
}

void DesktopSessionWindow::changeSettings()
{
    LOG(INFO) << "Create desktop config dialog";

    auto* dialog = new DesktopConfigDialog(session_type_, desktop_config_, video_encodings_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    features_.applyTo(dialog);

    connect(dialog, &DesktopConfigDialog::sig_configChanged, this,
            &DesktopSessionWindow::onConfigChanged);
    dialog->show();
    dialog->activateWindow();
}

void DesktopSessionWindow::onConfigChanged(const proto::desktop::Config& config)
{
    LOG(INFO) << "Desktop config changed";
    desktop_config_ = config;
    Q_EMIT sig_desktopConfigChanged(config);

    desktop_->enableRemoteCursorPosition(config.flags() & proto::desktop::CURSOR_POSITION);
    desktop_->update();
    if (!(config.flags() & proto::desktop::ENABLE_CURSOR_SHAPE))
        desktop_->setCursorShape(QPixmap(), QPoint(0, 0));
}

void DesktopSessionWindow::takeScreenshot()
{
    QString selected_filter;
    QString file_path;
    if (g_save_file_chooser)
    {
        file_path = g_save_file_chooser(this, &selected_filter);
    }
    else
    {
        file_path = QFileDialog::getSaveFileName(
            this, tr("Save File"), QString(),
            tr("PNG Image (*.png);;BMP Image (*.bmp)"), &selected_filter);
    }

    if (file_path.isEmpty() || selected_filter.isEmpty())
    {
        LOG(INFO) << "[ACTION] File path not selected";
        return;
    }

    if (!desktop_->currentFrame())
    {
        LOG(INFO) << "No desktop frame";
        return;
    }

    const char* format;
    if (selected_filter.contains(QLatin1String("*.png")))
    {
        format = "PNG";
    }
    else if (selected_filter.contains(QLatin1String("*.bmp")))
    {
        format = "BMP";
    }
    else
    {
        LOG(INFO) << "File format not selected";
        return;
    }

    // A copy taken under the frame's lock, so the session thread may decode meanwhile.
    const QImage image = desktop_->frameImage();
    if (!image.save(file_path, format, -1))
    {
        LOG(ERROR) << "Unable to save image";
        QMessageBox::warning(this, tr("Warning"), tr("Could not save image"), QMessageBox::Ok);
        return;
    }

    LOG(INFO) << "Image saved to file:" << file_path;
}

void DesktopSessionWindow::onPasteKeystrokes()
{
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard)
    {
        LOG(ERROR) << "QApplication::clipboard failed";
        return;
    }

    const QString text = clipboard->text(QClipboard::Clipboard);
    if (text.isEmpty())
    {
        LOG(INFO) << "Empty clipboard";
        return;
    }

    proto::desktop::TextEvent event;
    event.set_text(text.toStdString());
    Q_EMIT sig_textEvent(event);
}

void DesktopSessionWindow::onRecordingStateChanged(bool enable)
{
    QString path;
    if (enable)
        path = ClientSettings().recordingPath();
    Q_EMIT sig_videoRecording(enable, path);
}

void DesktopSessionWindow::onPowerControl(proto::desktop::PowerControl::Action action, bool wait)
{
    if (action == proto::desktop::PowerControl::ACTION_REBOOT ||
        action == proto::desktop::PowerControl::ACTION_REBOOT_SAFE_MODE)
    {
        if (std::shared_ptr<SessionState> state = sessionState())
            state->setAutoReconnect(wait);
    }
    Q_EMIT sig_powerControl(action);
}

// Geometry and pointer handling.

DesktopViewport DesktopSessionWindow::viewport() const
{
    return DesktopViewport(screen_size_, toolbar_->scale());
}

void DesktopSessionWindow::scaleDesktop()
{
    const DesktopViewport view = viewport();
    if (!view.hasSource())
    {
        LOG(INFO) << "No screen size";
        return;
    }

    const QSize target = view.targetSize(size());
    if (!view.fitsToWindow())
    {
        LOG(INFO) << "Scaling enabled (source_size=" << screen_size_ << "target_size=" << target
                  << "scale=" << toolbar_->scale() << ")";
    }

    desktop_->resize(view.desktopSize(size()));

    if (resize_timer_->isActive())
    {
        LOG(INFO) << "Resize timer stopped";
        resize_timer_->stop();
    }

    LOG(INFO) << "Starting resize timer (scale=" << toolbar_->scale() << "source_size="
              << screen_size_ << "desktop_size=" << desktop_->size() << ")";
    resize_timer_->start(kResizeDelayMs);
}

void DesktopSessionWindow::onResizeTimer()
{
    QSize desktop_size = desktop_->size();
    if (QWindow* window = windowHandle())
    {
        const qreal ratio = window->screen() ? window->screen()->devicePixelRatio() : 1.0;
        desktop_size = QSize(qRound(desktop_size.width() * ratio),
                             qRound(desktop_size.height() * ratio));
    }

    LOG(INFO) << "Resize timer timeout (desktop_size=" << desktop_size << ")";
    Q_EMIT sig_preferredSizeChanged(desktop_size.width(), desktop_size.height());
    resize_timer_->stop();
}

void DesktopSessionWindow::autosizeWindow()
{
    const DesktopViewport view = viewport();
    if (!view.hasSource())
    {
        LOG(INFO) << "Empty screen size";
        return;
    }

    QScreen* current_screen = screen();
    const QRect local_area = current_screen ? current_screen->availableGeometry() : QRect();
    const QSize target = view.targetSize(screen_size_);
    const QSize window_size = target + (frameSize() - size());

    if (window_size.width() < local_area.width() && window_size.height() < local_area.height())
    {
        LOG(INFO) << "Show normal (screen_size=" << screen_size_ << "local_area=" << local_area
                  << "window_size=" << window_size << "target=" << target
                  << "scale=" << toolbar_->scale() << ")";
        showNormal();
        resize(target);
        move(local_area.x() + local_area.width() / 2 - window_size.width() / 2,
             local_area.y() + local_area.height() / 2 - window_size.height() / 2);
        return;
    }

    LOG(INFO) << "Show maximized (screen_size=" << screen_size_ << "local_area=" << local_area
              << "window_size=" << window_size << "target=" << target
              << "scale=" << toolbar_->scale() << ")";
    if (!isMaximized() && !isFullScreen() && local_area.isValid())
    {
        // The size the window comes back to when the person restores it: the remote picture's
        // shape in four fifths of the screen, centred, instead of the minimum in a corner.
        const QSize frame = frameSize() - size();
        const QSize room = (local_area.size() * 4 / 5 - frame).expandedTo(minimumSize());
        const QSize normal = target.scaled(room, Qt::KeepAspectRatio).expandedTo(minimumSize());
        resize(normal);
        move(local_area.x() + (local_area.width() - normal.width() - frame.width()) / 2,
             local_area.y() + (local_area.height() - normal.height() - frame.height()) / 2);
    }
    showMaximized();
    QTimer::singleShot(0, this, [this]() { QCursor::setPos(mapToGlobal(QPoint(0, 0))); });
}

void DesktopSessionWindow::resizeEvent(QResizeEvent* event)
{
    placeToolBar();
    scaleDesktop();
    SessionWindow::resizeEvent(event);
}

void DesktopSessionWindow::placeToolBar()
{
    const int center = width() * panel_pos_x_ / 100;
    int x = center - toolbar_->width() / 2;
    if (x < 0)
        x = 0;
    else
        x = std::min(x, width() - toolbar_->width());
    toolbar_->move(x, 0);
}

void DesktopSessionWindow::onShowHidePanel()
{
    const int center = width() * panel_pos_x_ / 100;

    auto* animation = new QPropertyAnimation(toolbar_, QByteArrayLiteral("geometry"));
    animation->setStartValue(
        QRect(QPoint(center - toolbar_->width() / 2, 0), toolbar_->size()));
    animation->setEndValue(
        QRect(QPoint(center - toolbar_->sizeHint().width() / 2, 0), toolbar_->sizeHint()));
    animation->setDuration(150);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void DesktopSessionWindow::onSwitchToFullscreen(bool fullscreen)
{
    if (fullscreen)
    {
        is_maximized_ = isMaximized();
        showFullScreen();
    }
    else if (is_maximized_)
    {
        showMaximized();
    }
    else
    {
        showNormal();
    }
}

void DesktopSessionWindow::onMinimizeFromFullscreen()
{
    LOG(INFO) << "Minimize from full screen";
    is_minimized_from_full_screen_ = true;
    showMinimized();
}

void DesktopSessionWindow::showEvent(QShowEvent* event)
{
    if (is_minimized_from_full_screen_)
    {
        LOG(INFO) << "Restore to full screen";
        is_minimized_from_full_screen_ = false;
        // X11 window managers do not bring the full-screen state back by themselves.
        showFullScreen();
    }
    SessionWindow::showEvent(event);
}

void DesktopSessionWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange)
    {
        const bool minimized = isMinimized();
        LOG(INFO) << "Window minimized:" << minimized;

        if (minimized)
        {
            if (video_pause_last_)
            {
                Q_EMIT sig_videoPaused(true);
                video_paused_ = true;
            }
            if (audio_pause_last_)
            {
                Q_EMIT sig_audioPaused(true);
                audio_paused_ = true;
            }
            desktop_->releaseMouseButtons();
            desktop_->releasePressedKeys();
        }
        else
        {
            if (video_paused_)
            {
                Q_EMIT sig_videoPaused(false);
                video_paused_ = false;
            }
            if (audio_paused_)
            {
                Q_EMIT sig_audioPaused(false);
                audio_paused_ = false;
            }
        }
    }
    SessionWindow::changeEvent(event);
}

void DesktopSessionWindow::focusOutEvent(QFocusEvent* event)
{
    LOG(INFO) << "Focus out event";
    desktop_->releaseMouseButtons();
    desktop_->releasePressedKeys();
    SessionWindow::focusOutEvent(event);
}

void DesktopSessionWindow::leaveEvent(QEvent* event)
{
    if (scroll_timer_->isActive())
        scroll_timer_->stop();
    SessionWindow::leaveEvent(event);
}

bool DesktopSessionWindow::eventFilter(QObject* object, QEvent* event)
{
    if (object == scroll_area_->viewport() && event->type() == QEvent::Resize)
        waiting_label_->setGeometry(scroll_area_->viewport()->rect());
    if (object == toolbar_)
    {
        switch (event->type())
        {
            case QEvent::Resize:
                placeToolBar();
                break;

            case QEvent::Leave:
                desktop_->setFocus();
                break;

            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseMove:
            {
                if (toolbar_->isPanelHidden())
                    break;
                auto* mouse = static_cast<QMouseEvent*>(event);
                if (event->type() == QEvent::MouseButtonPress &&
                    mouse->button() == Qt::RightButton)
                {
                    start_panel_pos_ = mouse->position().toPoint();
                    panel_moving_ = true;
                    return true;
                }
                if (event->type() == QEvent::MouseButtonRelease &&
                    mouse->button() == Qt::RightButton)
                {
                    panel_moving_ = false;
                    return true;
                }
                if (event->type() == QEvent::MouseMove && panel_moving_ &&
                    (mouse->buttons() & Qt::RightButton))
                {
                    int x = toolbar_->x() + (mouse->position().toPoint().x() - start_panel_pos_.x());
                    if (x < 0)
                        x = 0;
                    else
                        x = std::min(x, width() - toolbar_->width());
                    if (width() > 0)
                        panel_pos_x_ = (x + toolbar_->width() / 2) * 100 / width();
                    toolbar_->move(x, 0);
                    return true;
                }
                break;
            }

            default:
                break;
        }
        return false;
    }

    if (object == desktop_)
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
        {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Tab)
            {
                desktop_->handleKeyEvent(key);
                return true;
            }
        }
        return false;
    }

    if (object == scroll_area_->viewport() && event->type() == QEvent::Wheel)
    {
        auto* wheel = static_cast<QWheelEvent*>(event);
        wheel_angle_ += wheel->angleDelta();

        if (wheel_angle_.y() > -120 && wheel_angle_.y() < 120)
            return true;

        const QPoint position = desktop_->mapFromGlobal(wheel->globalPosition().toPoint());
        desktop_->handleMouseEvent(QEvent::Wheel, wheel->buttons(), position, wheel_angle_);
        wheel_angle_ = QPoint();
        return true;
    }

    return SessionWindow::eventFilter(object, event);
}

void DesktopSessionWindow::onMouseEvent(const proto::desktop::MouseEvent& event)
{
    const QPoint pos(event.x(), event.y());

    if (toolbar_->autoScrolling() && !viewport().fitsToWindow())
    {
        const QPoint cursor = desktop_->mapTo(scroll_area_, pos);
        QRect visible = scroll_area_->rect();

        QScrollBar* hbar = scroll_area_->horizontalScrollBar();
        QScrollBar* vbar = scroll_area_->verticalScrollBar();
        if (hbar->isVisible())
            visible.setHeight(visible.height() - hbar->height());
        if (vbar->isVisible())
            visible.setWidth(visible.width() - vbar->width());

        scroll_delta_ = DesktopViewport::autoScrollStep(cursor, visible.size(), desktop_->size());

        if (!scroll_delta_.isNull())
        {
            if (!scroll_timer_->isActive())
                scroll_timer_->start(kScrollIntervalMs);
        }
        else if (scroll_timer_->isActive())
        {
            scroll_timer_->stop();
        }
    }
    else if (scroll_timer_->isActive())
    {
        scroll_timer_->stop();
    }

    if (base::Frame* frame = desktop_->currentFrame())
    {
        if (const std::optional<QPoint> remote =
                DesktopViewport::mapToRemote(pos, desktop_->size(), frame->size()))
        {
            proto::desktop::MouseEvent out;
            out.set_mask(event.mask());
            out.set_x(remote->x());
            out.set_y(remote->y());
            Q_EMIT sig_mouseEvent(out);
        }
    }

    if (!toolbar_->isPanelHidden() && !toolbar_->isPanelPinned() &&
        !QRect(0, 0, toolbar_->width(), toolbar_->height()).contains(pos))
    {
        QCoreApplication::postEvent(toolbar_, new QEvent(QEvent::Leave));
    }
}

void DesktopSessionWindow::onScrollTimer()
{
    if (scroll_delta_.x() != 0)
    {
        QScrollBar* bar = scroll_area_->horizontalScrollBar();
        bar->setSliderPosition(
            std::clamp(bar->sliderPosition() + scroll_delta_.x(), bar->minimum(), bar->maximum()));
    }
    if (scroll_delta_.y() != 0)
    {
        QScrollBar* bar = scroll_area_->verticalScrollBar();
        bar->setSliderPosition(
            std::clamp(bar->sliderPosition() + scroll_delta_.y(), bar->minimum(), bar->maximum()));
    }
}

void DesktopSessionWindow::onStartSession(proto::peer::SessionType session_type)
{
    tool_windows_->startSession(sessionState(), session_type);
}

void DesktopSessionWindow::onSystemInfoChanged(const proto::system_info::SystemInfo& system_info)
{
    tool_windows_->onSystemInfoChanged(system_info);
}

void DesktopSessionWindow::onTaskManagerChanged(const proto::task_manager::HostToClient& message)
{
    tool_windows_->onTaskManagerChanged(message);
}

void DesktopSessionWindow::onStartSystemInfo()
{
    tool_windows_->startSystemInfo(sessionState());
}

void DesktopSessionWindow::onStartTaskManager()
{
    tool_windows_->startTaskManager();
}

void DesktopSessionWindow::closeToolWindows()
{
    tool_windows_->closeToolWindows();
}

} // namespace client
