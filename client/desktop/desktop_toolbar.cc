// Past 800 lines on purpose: every button and menu of the panel reads and sets the one view
// state the panel keeps (scale, screens, pinning, full screen), each in a few short functions.

#include "client/desktop/desktop_toolbar.h"

#include "base/logging.h"
#include "client/client_settings.h"
#include "client/desktop/record_settings_dialog.h"
#include "common/session_type.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace client {

namespace {

QString trForm(const char* text)
{
    return QCoreApplication::translate("DesktopToolBar", text);
}

QIcon iconOf(const char* path)
{
    return path ? QIcon(QString::fromLatin1(path)) : QIcon();
}

} // namespace

SelectScreenAction::SelectScreenAction(QObject* parent)
    : QAction(parent)
{
    screen_.set_id(-1);
    setToolTip(tr("Full Desktop"));
    setIcon(QIcon(QStringLiteral(":/img/computer.svg")));
    setCheckable(true);
}

SelectScreenAction::SelectScreenAction(int number, const proto::desktop::Screen& screen,
                                       bool is_primary, QObject* parent)
    : QAction(parent),
      screen_(screen)
{
    setToolTip(is_primary ? tr("Monitor %1 (primary)").arg(number)
                          : tr("Monitor %1").arg(number));
    if (number >= 1 && number <= 9)
        setIcon(QIcon(QStringLiteral(":/img/monitor-%1.svg").arg(number)));
    else
        setIcon(QIcon(QStringLiteral(":/img/monitor-n.svg")));
    setCheckable(true);
}

DesktopToolBar::DesktopToolBar(proto::peer::SessionType session_type, QWidget* parent)
    : QFrame(parent),
      session_type_(session_type)
{
    LOG(INFO) << "Ctor";

    buildForm();
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);

    for (QAction* action : toolbar_->actions())
    {
        if (action->icon().isNull())
            LOG(INFO) << "Toolbar action icon is null: " << action->text();
        else
            LOG(INFO) << "Toolbar action icon loaded: " << action->text();
    }

    hide_timer_ = new QTimer(this);
    connect(hide_timer_, &QTimer::timeout, this, &DesktopToolBar::onHideTimer);

    resolutions_menu_ = new QMenu(this);
    resolutions_group_ = new QActionGroup(resolutions_menu_);
    connect(resolutions_menu_, &QMenu::aboutToShow, this, &DesktopToolBar::onMenuShow);
    connect(resolutions_menu_, &QMenu::aboutToHide, this, &DesktopToolBar::onMenuHide);
    connect(resolutions_group_, &QActionGroup::triggered, this,
            &DesktopToolBar::onChangeResolutionAction);

    ClientSettings settings;
    LOG(INFO) << "DesktopToolBar loading settings from: " << settings.fileName();
    LOG(INFO) << "Scale: " << settings.scale() << ", AutoScroll: " << settings.autoScrolling();

    action("action_autoscroll")->setChecked(settings.autoScrolling());
    scale_ = settings.scale();
    action("action_send_key_combinations")
        ->setChecked(session_type_ == proto::peer::SESSION_TYPE_DESKTOP_MANAGE
                         ? settings.sendKeyCombinations()
                         : false);
    action("action_pause_video")->setChecked(settings.pauseVideo());
    action("action_pause_audio")->setChecked(settings.pauseAudio());

    connect(action("action_settings"), &QAction::triggered, this, [this]() {
        LOG(INFO) << "[ACTION] Settings button clicked";
        Q_EMIT sig_settingsButton();
    });
    connect(action("action_autosize"), &QAction::triggered, this,
            &DesktopToolBar::onAutosizeButton);
    connect(action("action_fullscreen"), &QAction::triggered, this,
            &DesktopToolBar::onFullscreenButton);
    connect(action("action_autoscroll"), &QAction::triggered, this, [this](bool checked) {
        LOG(INFO) << "[ACTION] Auto-scroll changed:" << checked;
        Q_EMIT sig_autoScrollChanged(checked);
    });
    connect(action("action_update"), &QAction::triggered, this, [this]() {
        LOG(INFO) << "[ACTION] Remote update requested";
        Q_EMIT sig_startRemoteUpdate();
    });
    connect(action("action_statistics"), &QAction::triggered, this, [this]() {
        LOG(INFO) << "[ACTION] Statistics requested";
        Q_EMIT sig_startStatistics();
    });
    connect(action("action_minimize"), &QAction::triggered, this, [this]() {
        LOG(INFO) << "[ACTION] Minimize session";
        Q_EMIT sig_minimizeSession();
    });
    connect(action("action_close"), &QAction::triggered, this, [this]() {
        LOG(INFO) << "[ACTION] Close session";
        Q_EMIT sig_closeSession();
    });
    connect(action("action_system_info"), &QAction::triggered, this, [this]() {
        LOG(INFO) << "[ACTION] System information requested";
        Q_EMIT sig_startSystemInfo();
    });
    connect(action("action_task_manager"), &QAction::triggered, this, [this]() {
        LOG(INFO) << "[ACTION] Task manager requested";
        Q_EMIT sig_startTaskManager();
    });

    // The sessions the tool bar opens beside the desktop are the table's: each entry is the
    // action named after its type's key.
    for (const common::SessionTypeInfo& info : common::sessionTypes())
    {
        if (!info.toolbar_request)
            continue;
        const proto::peer::SessionType type = info.type;
        const char* request = info.toolbar_request;
        connect(action(QStringLiteral("action_") + QLatin1String(info.key)), &QAction::triggered,
                this, [this, type, request]() {
                    LOG(INFO) << "[ACTION]" << request;
                    Q_EMIT sig_startSession(type);
                });
    }

    createAdditionalMenu();

    if (session_type_ == proto::peer::SESSION_TYPE_DESKTOP_MANAGE)
        connect(action("action_cad"), &QAction::triggered, this, &DesktopToolBar::onCtrlAltDel);
    else
        action("action_cad")->setVisible(false);

    const bool pinned = settings.toolBarPinned();
    action("action_pin")->setChecked(pinned);
    toolbar_->setVisible(pinned);
    handle_->setVisible(!pinned);
    if (!pinned)
        hide_timer_->start(0);

    showFullScreenButtons(false);
    adjustSize();
}

DesktopToolBar::~DesktopToolBar()
{
    LOG(INFO) << "Dtor";

    ClientSettings settings;
    settings.setScale(scale_);
    settings.setAutoScrolling(autoScrolling());
    settings.setToolBarPinned(isPanelPinned());
    settings.setPauseVideo(pauseVideo());
    settings.setPauseAudio(pauseAudio());
    if (session_type_ == proto::peer::SESSION_TYPE_DESKTOP_MANAGE)
        settings.setSendKeyCombinations(sendKeyCombinations());
}

QAction* DesktopToolBar::makeAction(const char* name, const char* text, const char* tool_tip,
                                    const char* icon, bool checkable)
{
    auto* action = new QAction(iconOf(icon), text ? trForm(text) : QString(), this);
    action->setObjectName(QString::fromLatin1(name));
    if (tool_tip)
        action->setToolTip(trForm(tool_tip));
    action->setCheckable(checkable);
    actions_.append(action);
    return action;
}

QAction* DesktopToolBar::action(const QString& name) const
{
    for (QAction* action : actions_)
    {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

void DesktopToolBar::buildForm()
{
    setObjectName(QStringLiteral("DesktopToolBar"));
    setWindowTitle(QString());
    setAutoFillBackground(true);
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    setLineWidth(1);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    resize(469, 46);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setIconSize(QSize(24, 24));
    layout->addWidget(toolbar_);

    handle_ = new QWidget(this);
    handle_->setObjectName(QStringLiteral("frame"));
    handle_->setMinimumSize(55, 6);
    handle_->setMaximumSize(55, 6);
    handle_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(handle_, 0, Qt::AlignHCenter);

    QAction* pin = makeAction("action_pin", "Lock toolbar", "Lock toolbar", ":/img/pin.svg", true);
    QAction* settings = makeAction("action_settings", "Session configuration",
                                   "Session configuration", ":/img/tools.svg");
    QAction* autosize = makeAction("action_autosize", "Auto size", "Automatic window size",
                                   ":/img/move.svg");
    QAction* fullscreen = makeAction("action_fullscreen", "Full screen",
                                     "Switch to full screen mode or back", ":/img/expand.svg",
                                     true);
    makeAction("action_autoscroll", "Automatic scrolling", nullptr, nullptr, true)
        ->setChecked(true);
    QAction* cad = makeAction("action_cad", "Ctrl+Alt+Delete", "Send Ctrl+Alt+Delete",
                              ":/img/ctrl-alt-del.svg");
    QAction* menu = makeAction("action_menu", "Advanced menu", "Advanced menu", ":/img/menu.svg");
    QAction* screenshot = makeAction("action_screenshot", "Save screenshot...",
                                     "Save screenshot...", nullptr);
    screenshot->setIconText(trForm("Save screenshot..."));
    makeAction("action_send_key_combinations", "Send key combinations", nullptr, nullptr, true)
        ->setChecked(true);
    QAction* power = makeAction("action_power_control", "Power control", "Power control",
                                ":/img/flash-on.svg");
    power->setVisible(false);
    makeAction("action_shutdown", "Shutdown", nullptr, nullptr);
    makeAction("action_reboot", "Reboot", nullptr, nullptr);
    makeAction("action_logoff", "Logoff", nullptr, nullptr);
    makeAction("action_lock", "Lock", nullptr, nullptr);
    QAction* update = makeAction("action_update", "Remote Update", nullptr, ":/img/restart.svg");
    QAction* file_transfer = makeAction("action_file_transfer", "File transfer", "File transfer",
                                        ":/img/file-explorer.svg");
    update->setVisible(false);
    QAction* close = makeAction("action_close", "Close", "Close session",
                                ":/img/close-window.svg");
    const char* const kScales[] = { "action_scale100", "action_scale90", "action_scale80",
                                    "action_scale70", "action_scale60", "action_scale50" };
    const char* const kScaleTexts[] = { "100%", "90%", "80%", "70%", "60%", "50%" };
    for (int i = 0; i < 6; ++i)
    {
        QAction* scale = makeAction(kScales[i], nullptr, nullptr, nullptr, true);
        // Percentages read the same in every language.
        scale->setText(QString::fromLatin1(kScaleTexts[i]));
        if (i == 0)
            scale->setChecked(true);
    }
    makeAction("action_fit_window", "Fit window", nullptr, nullptr, true);
    QAction* minimize = makeAction("action_minimize", "Minimize", "Minimize window",
                                   ":/img/minimize-window.svg");
    makeAction("action_statistics", "Statistics", "Statistics", nullptr);
    makeAction("action_reboot_safe_mode", "Reboot (Safe mode)", "Reboot in safe mode", nullptr);
    makeAction("action_paste_clipboard_as_keystrokes", "Paste clipboard as keystrokes", nullptr,
               nullptr);
    makeAction("action_recording_settings", "Recording settings...", nullptr, nullptr);
    makeAction("action_start_recording", "Start recording", "Start recording",
               ":/img/record.svg");
    QAction* pause_video =
        makeAction("action_pause_video", "Pause video when minimizing", nullptr, nullptr, true);
    pause_video->setEnabled(false);
    pause_video->setVisible(false);
    makeAction("action_pause_audio", "Pause audio when minimizing", nullptr, nullptr, true)
        ->setVisible(false);
    QAction* text_chat = makeAction("action_text_chat", "Text Chat", "Text Chat", ":/img/chat.svg");
    text_chat->setVisible(false);
    QAction* port_forwarding = makeAction("action_port_forwarding", "Port Forwarding",
                                          "Port Forwarding", ":/img/ethernet-off.svg");
    port_forwarding->setVisible(false);
    QAction* system_info = makeAction("action_system_info", "System Information", nullptr,
                                      ":/img/system-information.svg");
    system_info->setVisible(false);
    QAction* task_manager = makeAction("action_task_manager", "Task Manager", "Task Manager",
                                       ":/img/system-task.svg");
    task_manager->setVisible(false);

    toolbar_->addAction(pin);
    toolbar_->addSeparator();
    toolbar_->addAction(power);
    toolbar_->addAction(cad);
    toolbar_->addAction(settings);
    toolbar_->addSeparator();
    toolbar_->addAction(autosize);
    toolbar_->addAction(fullscreen);
    toolbar_->addSeparator();
    toolbar_->addAction(file_transfer);
    toolbar_->addAction(text_chat);
    toolbar_->addAction(task_manager);
    toolbar_->addAction(system_info);
    toolbar_->addAction(port_forwarding);
    toolbar_->addSeparator();
    toolbar_->addAction(update);
    toolbar_->addAction(menu);
    toolbar_->addSeparator();
    toolbar_->addAction(minimize);
    toolbar_->addAction(close);
}

void DesktopToolBar::setMenuOnPress(QAction* action, QMenu* menu)
{
    action->setMenu(menu);
    if (auto* button = qobject_cast<QToolButton*>(toolbar_->widgetForAction(action)))
        button->setPopupMode(QToolButton::InstantPopup);
}

void DesktopToolBar::createAdditionalMenu()
{
    LOG(INFO) << "Create additional menu";

    additional_menu_ = new QMenu(this);
    additional_menu_->addAction(action("action_paste_clipboard_as_keystrokes"));
    additional_menu_->addSeparator();

    scale_group_ = new QActionGroup(additional_menu_);
    for (const char* name : { "action_scale100", "action_scale90", "action_scale80",
                              "action_scale70", "action_scale60", "action_scale50" })
    {
        scale_group_->addAction(action(QString::fromLatin1(name)));
    }

    scale_menu_ = additional_menu_->addMenu(tr("Scale"));
    scale_menu_->addAction(action("action_fit_window"));
    scale_menu_->addSeparator();
    scale_menu_->addActions(scale_group_->actions());
    updateScaleMenu();

    additional_menu_->addAction(action("action_autoscroll"));
    if (session_type_ == proto::peer::SESSION_TYPE_DESKTOP_MANAGE)
        additional_menu_->addAction(action("action_send_key_combinations"));
    additional_menu_->addAction(action("action_pause_video"));
    additional_menu_->addAction(action("action_pause_audio"));
    additional_menu_->addSeparator();
    additional_menu_->addAction(action("action_screenshot"));
    additional_menu_->addSeparator();
    additional_menu_->addAction(action("action_recording_settings"));
    additional_menu_->addAction(action("action_start_recording"));
    additional_menu_->addSeparator();
    additional_menu_->addAction(action("action_statistics"));

    setMenuOnPress(action("action_menu"), additional_menu_);

    if (session_type_ == proto::peer::SESSION_TYPE_DESKTOP_MANAGE)
    {
        connect(action("action_send_key_combinations"), &QAction::triggered, this,
                [this](bool checked) {
                    LOG(INFO) << "[ACTION] Send key combinations changed:" << checked;
                    Q_EMIT sig_keyCombinationsChanged(checked);
                });
    }
    connect(action("action_paste_clipboard_as_keystrokes"), &QAction::triggered, this,
            &DesktopToolBar::sig_pasteAsKeystrokes);
    connect(scale_group_, &QActionGroup::triggered, this, &DesktopToolBar::onScaleGroup);
    connect(action("action_fit_window"), &QAction::toggled, this, &DesktopToolBar::onFitWindow);
    connect(action("action_pause_video"), &QAction::triggered, this, [this](bool checked) {
        LOG(INFO) << "[ACTION] Video pause changed:" << checked;
        Q_EMIT sig_videoPauseChanged(checked);
    });
    connect(action("action_pause_audio"), &QAction::triggered, this, [this](bool checked) {
        LOG(INFO) << "[ACTION] Audio pause changed:" << checked;
        Q_EMIT sig_audioPauseChanged(checked);
    });
    connect(action("action_screenshot"), &QAction::triggered, this, [this]() {
        LOG(INFO) << "[ACTION] Take screenshot";
        Q_EMIT sig_takeScreenshot();
    });
    connect(additional_menu_, &QMenu::aboutToShow, this, &DesktopToolBar::onMenuShow);
    connect(additional_menu_, &QMenu::aboutToHide, this, &DesktopToolBar::onMenuHide);
    connect(action("action_recording_settings"), &QAction::triggered, this,
            &DesktopToolBar::onShowRecordSettings);
    connect(action("action_start_recording"), &QAction::triggered, this,
            [this]() { startRecording(!is_recording_started_); });
}

bool DesktopToolBar::autoScrolling() const
{
    return action("action_autoscroll")->isChecked();
}

bool DesktopToolBar::sendKeyCombinations() const
{
    return action("action_send_key_combinations")->isChecked();
}

bool DesktopToolBar::pauseVideo() const
{
    return action("action_pause_video")->isChecked();
}

bool DesktopToolBar::pauseAudio() const
{
    return action("action_pause_audio")->isChecked();
}

bool DesktopToolBar::isPanelHidden() const
{
    return toolbar_->isHidden();
}

bool DesktopToolBar::isPanelPinned() const
{
    return action("action_pin")->isChecked();
}

void DesktopToolBar::refit()
{
    toolbar_->adjustSize();
    adjustSize();
}

void DesktopToolBar::enablePowerControl(bool enable)
{
    LOG(INFO) << "enablePowerControl:" << enable;

    QAction* power = action("action_power_control");
    power->setVisible(enable);
    power->setEnabled(enable);

    if (enable)
    {
        power->setMenu(nullptr);
        power_menu_.reset();
        power_menu_ = std::make_unique<QMenu>();
        power_menu_->addAction(action("action_shutdown"));
        power_menu_->addAction(action("action_reboot"));
        power_menu_->addAction(action("action_reboot_safe_mode"));
        power_menu_->addSeparator();
        power_menu_->addAction(action("action_logoff"));
        power_menu_->addAction(action("action_lock"));
        setMenuOnPress(power, power_menu_.get());

        connect(power_menu_.get(), &QMenu::triggered, this, &DesktopToolBar::onPowerControl);
        connect(power_menu_.get(), &QMenu::aboutToShow, this, &DesktopToolBar::onMenuShow);
        connect(power_menu_.get(), &QMenu::aboutToHide, this, &DesktopToolBar::onMenuHide);
    }
    else
    {
        power->setMenu(nullptr);
        power_menu_.reset();
    }

    refit();
}

void DesktopToolBar::enableTextChat(bool enable)
{
    LOG(INFO) << "enableTextChat:" << enable;
    QAction* text_chat = action("action_text_chat");
    text_chat->setVisible(enable);
    text_chat->setEnabled(enable);
    refit();
}

void DesktopToolBar::enableSystemInfo(bool enable)
{
    LOG(INFO) << "enableSystemInfo:" << enable;
    QAction* system_info = action("action_system_info");
    system_info->setVisible(enable);
    system_info->setEnabled(enable);
    refit();
}

void DesktopToolBar::enableTaskManager(bool enable)
{
    LOG(INFO) << "enableTaskManager:" << enable;
    QAction* task_manager = action("action_task_manager");
    task_manager->setVisible(enable);
    task_manager->setEnabled(enable);
    refit();
}

void DesktopToolBar::enableRemoteUpdate(bool enable)
{
    LOG(INFO) << "enableRemoteUpdate:" << enable;
    remote_update_enabled_ = enable;
    QAction* update = action("action_update");
    update->setVisible(enable);
    update->setEnabled(enable);
    refit();
}

void DesktopToolBar::setScreenType(const proto::desktop::ScreenType& screen_type)
{
    if (!remote_update_enabled_)
        return;

    const bool is_desktop = screen_type.type() == proto::desktop::ScreenType::TYPE_DESKTOP;
    LOG(INFO) << "Show update button:" << is_desktop
              << "(type=" << proto::desktop::ScreenType::Type_Name(screen_type.type())
              << "name=" << screen_type.name() << ")";
    action("action_update")->setVisible(is_desktop);
    refit();
}

void DesktopToolBar::enableScreenSelect(bool enable)
{
    LOG(INFO) << "enableScreenSelect:" << enable;
    refit();
}

void DesktopToolBar::enableVideoPauseFeature(bool enable)
{
    LOG(INFO) << "enableVideoPauseFeature:" << enable;
    QAction* pause = action("action_pause_video");
    pause->setVisible(enable);
    pause->setEnabled(enable);
}

void DesktopToolBar::enableAudioPauseFeature(bool enable)
{
    LOG(INFO) << "enableAudioPauseFeature:" << enable;
    QAction* pause = action("action_pause_audio");
    pause->setVisible(enable);
    pause->setEnabled(enable);
}

void DesktopToolBar::enableCtrlAltDelFeature(bool enable)
{
    LOG(INFO) << "enableCtrlAltDelFeature:" << enable;
    QAction* cad = action("action_cad");
    if (session_type_ == proto::peer::SESSION_TYPE_DESKTOP_MANAGE)
    {
        cad->setVisible(enable);
        cad->setEnabled(enable);
    }
    else
    {
        cad->setVisible(false);
    }
    refit();
}

void DesktopToolBar::enablePasteAsKeystrokesFeature(bool enable)
{
    LOG(INFO) << "enablePasteAsKeystrokesFeature:" << enable;
    action("action_paste_clipboard_as_keystrokes")->setEnabled(enable);
}

void DesktopToolBar::startRecording(bool enable)
{
    LOG(INFO) << "[ACTION] Start recording:" << enable;

    QAction* record = action("action_start_recording");
    if (enable)
    {
        record->setIcon(QIcon(QStringLiteral(":/img/stop.svg")));
        record->setText(tr("Stop recording"));
    }
    else
    {
        record->setIcon(QIcon(QStringLiteral(":/img/record.svg")));
        record->setText(tr("Start recording"));
    }
    record->setToolTip(trForm("Start recording"));

    is_recording_started_ = enable;
    Q_EMIT sig_recordingStateChanged(enable);
}

void DesktopToolBar::enterEvent(QEnterEvent* event)
{
    leave_event_ = false;
    if (hide_timer_->isActive())
        hide_timer_->stop();

    if (allow_hide_ && toolbar_->isHidden())
    {
        toolbar_->show();
        handle_->hide();
        Q_EMIT sig_showHidePanel();
    }
    QFrame::enterEvent(event);
}

void DesktopToolBar::leaveEvent(QEvent* event)
{
    leave_event_ = true;
    if (allow_hide_ && !isPanelPinned() && !hide_timer_->isActive())
        hide_timer_->start(kHideDelayMs);
    QFrame::leaveEvent(event);
}

void DesktopToolBar::onHideTimer()
{
    hide_timer_->stop();
    toolbar_->hide();
    handle_->show();
    Q_EMIT sig_showHidePanel();
    adjustSize();
}

void DesktopToolBar::onMenuShow()
{
    allow_hide_ = false;
}

void DesktopToolBar::onMenuHide()
{
    allow_hide_ = true;
    QTimer::singleShot(kMenuCloseCheckMs, this, [this]() {
        if (allow_hide_)
        {
            const QPoint cursor = mapFromGlobal(QCursor::pos());
            if (!rect().contains(cursor))
                leave_event_ = true;
        }
        if (leave_event_)
            delayedHide();
    });
}

void DesktopToolBar::delayedHide()
{
    if (!isPanelPinned() && !hide_timer_->isActive())
        hide_timer_->start(kHideDelayMs);
}

void DesktopToolBar::onFullscreenButton(bool checked)
{
    LOG(INFO) << "[ACTION] Full screen button clicked:" << checked;
    showFullScreenButtons(checked);
    Q_EMIT sig_switchToFullscreen(checked);
}

void DesktopToolBar::showFullScreenButtons(bool show)
{
    LOG(INFO) << "Show full screen buttons:" << show;

    for (QAction* button : { action("action_minimize"), action("action_close") })
    {
        button->setVisible(show);
        button->setEnabled(show);
    }

    const QList<QAction*> strip_actions = toolbar_->actions();
    for (auto it = strip_actions.crbegin(); it != strip_actions.crend(); ++it)
    {
        if ((*it)->isSeparator())
        {
            (*it)->setVisible(show);
            (*it)->setEnabled(show);
            break;
        }
    }

    refit();
}

void DesktopToolBar::onAutosizeButton()
{
    LOG(INFO) << "[ACTION] Autosize button clicked";

    QAction* fullscreen = action("action_fullscreen");
    if (fullscreen->isChecked())
    {
        fullscreen->setChecked(false);
        showFullScreenButtons(false);
    }

    scale_ = -1;
    action("action_autoscroll")->setEnabled(false);
    action("action_fit_window")->setChecked(true);
    scale_group_->setEnabled(false);

    Q_EMIT sig_switchToAutosize();
}

void DesktopToolBar::onCtrlAltDel()
{
    LOG(INFO) << "[ACTION] Ctrl+Alt+Del button clicked";
    Q_EMIT sig_keyCombination(QKeyCombination(Qt::ControlModifier | Qt::AltModifier,
                                              Qt::Key_Delete));
}

void DesktopToolBar::updateScaleMenu()
{
    QAction* fit = action("action_fit_window");
    if (scale_ == -1)
    {
        action("action_autoscroll")->setEnabled(false);
        fit->setChecked(true);
        scale_group_->setEnabled(false);
        return;
    }

    action("action_autoscroll")->setEnabled(true);
    fit->setChecked(false);
    scale_group_->setEnabled(true);

    switch (scale_)
    {
        case 90: action("action_scale90")->setChecked(true); break;
        case 80: action("action_scale80")->setChecked(true); break;
        case 70: action("action_scale70")->setChecked(true); break;
        case 60: action("action_scale60")->setChecked(true); break;
        case 50: action("action_scale50")->setChecked(true); break;
        default:
            action("action_scale100")->setChecked(true);
            scale_ = 100;
            break;
    }
}

void DesktopToolBar::onScaleGroup(QAction* triggered)
{
    static const struct
    {
        const char* name;
        int scale;
    } kEntries[] = { { "action_scale100", 100 }, { "action_scale90", 90 },
                     { "action_scale80", 80 },   { "action_scale70", 70 },
                     { "action_scale60", 60 },   { "action_scale50", 50 } };

    for (const auto& entry : kEntries)
    {
        if (triggered == action(QString::fromLatin1(entry.name)))
        {
            scale_ = entry.scale;
            LOG(INFO) << "[ACTION] Scale chenged:" << scale_;
            Q_EMIT sig_scaleChanged();
            return;
        }
    }
}

void DesktopToolBar::onFitWindow(bool checked)
{
    action("action_autoscroll")->setEnabled(!checked);
    scale_group_->setEnabled(!checked);

    if (checked)
    {
        scale_ = -1;
    }
    else
    {
        static const struct
        {
            const char* name;
            int scale;
        } kEntries[] = { { "action_scale90", 90 }, { "action_scale80", 80 },
                         { "action_scale70", 70 }, { "action_scale60", 60 },
                         { "action_scale50", 50 } };
        scale_ = 100;
        for (const auto& entry : kEntries)
        {
            if (action(QString::fromLatin1(entry.name))->isChecked())
            {
                scale_ = entry.scale;
                break;
            }
        }
    }

    LOG(INFO) << "[ACTION] Fit window changed (checked=" << checked << "scale=" << scale_ << ")";
    Q_EMIT sig_scaleChanged();
}

void DesktopToolBar::onPowerControl(QAction* triggered)
{
    struct Entry
    {
        const char* name;
        const char* first_log;
        const char* question;
        bool wait_box;
        const char* accepted_log;
        proto::desktop::PowerControl::Action action;
        const char* rejected_log;
    };
    static const Entry kEntries[] = {
        { "action_shutdown", "[ACTION] Shutdown",
          QT_TR_NOOP("Are you sure you want to shutdown the remote computer?"), false,
          "[ACTION] Shutdown accepted by user", proto::desktop::PowerControl::ACTION_SHUTDOWN,
          "[ACTION] Shutdown rejected by user" },
        { "action_reboot", "[ACTION] Reboot",
          QT_TR_NOOP("Are you sure you want to reboot the remote computer?"), true,
          "[ACTION] Reboot accepted by user (wait=", proto::desktop::PowerControl::ACTION_REBOOT,
          "[ACTION] Reboot rejected by user" },
        { "action_reboot_safe_mode", "[ACTION] Reboot (safe mode)",
          QT_TR_NOOP("Are you sure you want to reboot the remote computer in Safe Mode?"), true,
          "[ACTION] Reboot (safe mode) accepted by user (wait=",
          proto::desktop::PowerControl::ACTION_REBOOT_SAFE_MODE,
          "[ACTION] Reboot (safe mode) rejected by user" },
        { "action_logoff", "[ACTION] Logoff",
          QT_TR_NOOP("Are you sure you want to end the user session on the remote computer?"),
          false, "[ACTION] Logoff accepted by user", proto::desktop::PowerControl::ACTION_LOGOFF,
          "[ACTION] Logoff rejected by user" },
        { "action_lock", "[ACTION] Lock",
          QT_TR_NOOP("Are you sure you want to lock the user session on the remote computer?"),
          false, "[ACTION] Lock accepted by user", proto::desktop::PowerControl::ACTION_LOCK,
          "[ACTION] Lock rejected by user" },
    };

    const Entry* entry = nullptr;
    for (const Entry& candidate : kEntries)
    {
        if (triggered == action(QString::fromLatin1(candidate.name)))
        {
            entry = &candidate;
            break;
        }
    }
    if (!entry)
        return;

    LOG(INFO) << entry->first_log;

    QMessageBox message_box(QMessageBox::Question, tr("Confirmation"), tr(entry->question),
                            QMessageBox::Yes | QMessageBox::No, this);
    message_box.button(QMessageBox::Yes)->setText(tr("Yes"));
    message_box.button(QMessageBox::No)->setText(tr("No"));

    QCheckBox* wait_box = nullptr;
    if (entry->wait_box)
    {
        wait_box = new QCheckBox(tr("Wait for host"), &message_box);
        wait_box->setChecked(ClientSettings().waitForHost());
        message_box.setCheckBox(wait_box);
    }

    if (message_box.exec() != QMessageBox::Yes)
    {
        LOG(INFO) << entry->rejected_log;
        return;
    }

    bool wait = false;
    if (wait_box)
    {
        wait = wait_box->isChecked();
        ClientSettings().setWaitForHost(wait);
        LOG(INFO) << entry->accepted_log << wait << ")";
    }
    else
    {
        LOG(INFO) << entry->accepted_log;
    }

    Q_EMIT sig_powerControl(entry->action, wait);
}

void DesktopToolBar::onChangeResolutionAction(QAction* triggered)
{
    const QSize resolution = triggered->data().toSize();
    if (resolution == current_resolution_)
    {
        LOG(INFO) << "Resolution not changed:" << resolution;
        return;
    }

    LOG(INFO) << "[ACTION] Resolution selected:" << resolution;

    proto::desktop::Screen screen;
    screen.set_id(current_screen_id_);
    screen.mutable_resolution()->set_width(resolution.width());
    screen.mutable_resolution()->set_height(resolution.height());
    Q_EMIT sig_screenSelected(screen);
}

void DesktopToolBar::onChangeScreenAction(QAction* triggered)
{
    auto* screen_action = static_cast<SelectScreenAction*>(triggered);
    LOG(INFO) << "[ACTION] Screen selected (id=" << screen_action->screen().id()
              << "title=" << screen_action->screen().title() << ")";
    Q_EMIT sig_screenSelected(screen_action->screen());
}

void DesktopToolBar::setScreenList(const proto::desktop::ScreenList& screen_list)
{
    LOG(INFO) << "Setting up a new list of screens (screens:" << screen_list.screen_size()
              << "resolutions:" << screen_list.resolution_size() << ")";

    qDeleteAll(screen_actions_);
    screen_actions_.clear();

    for (QAction* resolution : resolutions_menu_->actions())
    {
        resolutions_group_->removeAction(resolution);
        delete resolution;
    }
    resolutions_menu_->clear();

    current_screen_id_ = screen_list.current_screen();
    current_resolution_ = QSize(0, 0);

    for (const proto::desktop::Screen& screen : screen_list.screen())
    {
        if (screen.id() == current_screen_id_)
            current_resolution_ = QSize(screen.resolution().width(), screen.resolution().height());
    }

    QAction* power = action("action_power_control");
    const bool has_resolutions = screen_list.resolution_size() > 0;

    if (screen_list.screen_size() < 2)
    {
        auto* resolutions = new QAction(toolbar_);
        resolutions->setToolTip(tr("Resolution selection"));
        resolutions->setIcon(QIcon(QStringLiteral(":/img/computer.svg")));
        toolbar_->insertAction(power, resolutions);
        screen_actions_.append(resolutions);
        setMenuOnPress(resolutions, resolutions_menu_);
        resolutions->setVisible(has_resolutions);
    }
    else
    {
        for (int i = 0; i < screen_list.screen_size(); ++i)
        {
            const proto::desktop::Screen& screen = screen_list.screen(i);
            auto* screen_action = new SelectScreenAction(
                i + 1, screen, screen.id() == screen_list.primary_screen(), toolbar_);
            toolbar_->insertAction(power, screen_action);
            screen_actions_.append(screen_action);

            if (screen.id() == current_screen_id_)
            {
                screen_action->setChecked(true);
                if (has_resolutions)
                    setMenuOnPress(screen_action, resolutions_menu_);
            }
            connect(screen_action, &QAction::triggered, this,
                    [this, screen_action]() { onChangeScreenAction(screen_action); });
        }

        auto* full_desktop = new SelectScreenAction(toolbar_);
        toolbar_->insertAction(power, full_desktop);
        screen_actions_.append(full_desktop);
        if (current_screen_id_ == -1)
            full_desktop->setChecked(true);
        connect(full_desktop, &QAction::triggered, this,
                [this, full_desktop]() { onChangeScreenAction(full_desktop); });
    }

    if (has_resolutions && current_screen_id_ != -1)
    {
        for (const proto::desktop::Size& size : screen_list.resolution())
        {
            const QSize resolution(size.width(), size.height());
            auto* item = new QAction(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                                     resolutions_menu_);
            item->setData(resolution);
            item->setCheckable(true);
            item->setChecked(resolution == current_resolution_);
            resolutions_group_->addAction(item);
            resolutions_menu_->addAction(item);
        }
    }

    refit();
}

void DesktopToolBar::onShowRecordSettings()
{
    LOG(INFO) << "[ACTION] Record settings";
    RecordSettingsDialog dialog(this);
    dialog.exec();
}

} // namespace client
