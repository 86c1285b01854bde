#include "all_in_one/main_window.h"

#include "all_in_one/kelto_controller.h"
#include "all_in_one/ui_control.h"
#include "base/gui/gui_application.h"
#include "base/host_port.h"
#include "base/logging.h"
#include "base/peer/user_list.h"
#include "base/sys/current_session.h"
#include "base/sys/machine_data_protection.h"
#include "base/sys/proc_net.h"
#include "base/win/session_status.h"
#include "client/client_settings.h"
#include "client/desktop_config_dialog.h"
#include "client/desktop_session_window.h"
#include "client/router_manager.h"
#include "common/text_chat_widget.h"
#include "common/update_checker.h"
#include "common/update_dialog.h"
#include "common/update_info.h"
#include "console/address_book_page.h"
#include "console/address_book_tab.h"
#include "console/session_window_factory.h"
#include "host/check_password_dialog.h"
#include "host/connect_confirm_dialog.h"
#include "host/local_user_session_agent.h"
#include "host/notifier_window.h"
#include "host/server.h"
#include "host/host_storage.h"
#include "host/settings_tree.h"
#include "host/system_settings.h"
#include "proto/peer.pb.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QtEndian>

#include <unistd.h>
#include <grp.h>

#include <cerrno>
#include <exception>
#include <vector>

namespace {

constexpr uint16_t kDefaultHostPort = client::Config::kDefaultHostPort;

// Session types by the index the connect form's buttons pass.
constexpr uint32_t kSessionTypes[] = {
    proto::peer::SESSION_TYPE_DESKTOP_MANAGE, proto::peer::SESSION_TYPE_DESKTOP_VIEW,
    proto::peer::SESSION_TYPE_FILE_TRANSFER,  proto::peer::SESSION_TYPE_SYSTEM_INFO,
    proto::peer::SESSION_TYPE_TEXT_CHAT,      proto::peer::SESSION_TYPE_SHELL,
};

const char kTimestampFormat[] = "yyyy-MM-dd hh:mm:ss";
// Confirmation ids remembered after their answer, to drop the same request from the other link.
constexpr int kAnsweredIdsKept = 64;
// Video encodings the session-configuration dialog offers: ZSTD | VP8 | VP9 | H264 | H265.
constexpr uint32_t kVideoEncodings = 31;

bool allDecimalDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
    {
        if (c.category() != QChar::Number_DecimalDigit)
            return false;
    }
    return true;
}

// A decimal port text; 0 when it is not a number of 1..65535.
uint16_t portFromText(const QString& text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value > 65535)
        return 0;
    return static_cast<uint16_t>(value);
}

struct SessionTypeLook
{
    int type;
    const char* icon;
    const char* name;
};

const SessionTypeLook kSessionTypeLooks[] = {
    { 1, "🖥️", QT_TRANSLATE_NOOP("MainWindow", "Desktop Manage") },
    { 2, "", QT_TRANSLATE_NOOP("MainWindow", "Desktop View") },
    { 4, "", QT_TRANSLATE_NOOP("MainWindow", "File Transfer") },
    { 8, "", QT_TRANSLATE_NOOP("MainWindow", "System Info") },
    { 16, "💬", QT_TRANSLATE_NOOP("MainWindow", "Text Chat") },
    { 64, "🖥️", QT_TRANSLATE_NOOP("MainWindow", "Remote Terminal") },
};

// One rule of the theme sheets: the light and the dark properties; a null light value marks a
// rule only the dark sheet has.
struct StyleRule
{
    const char* selector;
    const char* light;
    const char* dark;
};

const StyleRule kStyleRules[] = {
    { "QMainWindow, #settingsPage, #remoteConnectPage, #consolePage, #pageScrollArea, "
      "#pageScrollArea > QWidget, #pageScrollContent",
      "background-color: #f5f5f5;", "background-color: #1e1e1e;" },
    { "QGroupBox",
      "font-weight: bold; border: 1px solid #ddd; border-radius: 6px; margin-top: 0.5ex; padding-top: 8px; "
      "background-color: white;",
      "font-weight: bold; border: 1px solid #3f3f3f; border-radius: 6px; margin-top: 0.5ex; padding-top: 8px; "
      "background-color: #252526; color: #cccccc;" },
    { "QGroupBox::title",
      "subcontrol-origin: margin; left: 8px; padding: 0 8px 0 8px; font-size: 12px; font-weight: bold;",
      "subcontrol-origin: margin; left: 8px; padding: 0 8px 0 8px; font-size: 12px; font-weight: bold; "
      "color: #cccccc;" },
    { "QPushButton",
      "background-color: #0078d4; color: white; border: none; padding: 8px 16px; border-radius: 4px; "
      "font-weight: bold;",
      "background-color: #0e639c; color: white; border: none; padding: 8px 16px; border-radius: 4px; "
      "font-weight: bold;" },
    { "QPushButton:hover", "background-color: #106ebe; border: 1px solid #005a9e;",
      "background-color: #1177bb; border: 1px solid #0e639c;" },
    { "QPushButton:pressed", "background-color: #005a9e;", "background-color: #0d5689;" },
    { "QPushButton[class=\"primary\"]", "background-color: #28a745;", "background-color: #28a745;" },
    { "QPushButton[class=\"primary\"]:hover", "background-color: #218838;", "background-color: #218838;" },
    { "QPushButton[class=\"primary\"]:pressed", "background-color: #1e7e34;", "background-color: #1e7e34;" },
    { "QPushButton[class=\"danger\"]", "background-color: #dc3545;", "background-color: #dc3545;" },
    { "QPushButton[class=\"danger\"]:hover", "background-color: #c82333;", "background-color: #c82333;" },
    { "QPushButton[class=\"danger\"]:pressed", "background-color: #bd2130;", "background-color: #bd2130;" },
    { "QToolButton",
      "background-color: white; color: #333; border: 1px solid #ccc; border-radius: 4px; padding: 8px 16px; "
      "font-size: 13px;",
      "background-color: #2d2d30; color: #cccccc; border: 1px solid #3f3f3f; border-radius: 4px; "
      "padding: 8px 16px; font-size: 13px;" },
    { "QToolButton:hover", "background-color: #e3f2fd; border-color: #0078d4;",
      "background-color: #0e639c; border-color: #0e639c;" },
    { "QLineEdit, QComboBox",
      "padding: 6px; border: 2px solid #ddd; border-radius: 4px; background-color: white; color: #333;",
      "padding: 6px; border: 2px solid #3f3f3f; border-radius: 4px; background-color: #3c3c3c; color: #cccccc;" },
    { "QLineEdit:focus, QComboBox:focus", "border-color: #0078d4;", "border-color: #0e639c;" },
    { "QCheckBox", "font-size: 12px; color: #333;", "font-size: 12px; color: #cccccc;" },
    { "QTableWidget",
      "background-color: white; border: 1px solid #ddd; border-radius: 4px; gridline-color: #ddd; color: #333;",
      "background-color: #252526; border: 1px solid #3f3f3f; border-radius: 4px; gridline-color: #3f3f3f; "
      "color: #cccccc;" },
    { "QTableWidget::item", "padding: 8px;", "padding: 8px;" },
    { "QHeaderView::section",
      "background-color: #f5f5f5; padding: 8px; border: 1px solid #ddd; font-weight: bold; color: #333;",
      "background-color: #2d2d30; padding: 8px; border: 1px solid #3f3f3f; font-weight: bold; color: #cccccc;" },
    { "QTreeWidget", "background-color: white; border: 1px solid #ddd; border-radius: 4px; color: #333;",
      "background-color: #252526; border: 1px solid #3f3f3f; border-radius: 4px; color: #cccccc;" },
    { "QListWidget", "background-color: white; color: #333;", "background-color: #252526; color: #cccccc;" },
    { "QListWidget::item", nullptr, "margin: 2px 0px; border-radius: 8px;" },
    { "QListWidget::item:hover", nullptr, "background-color: #2a2d2e;" },
    { "QListWidget::item:selected", nullptr, "background-color: #0e639c; color: white;" },
    { "QLabel", "color: #333;", "color: #cccccc;" },
    { "QTabWidget::pane", nullptr, "border: 1px solid #3f3f3f; background-color: #1e1e1e;" },
    { "QTabBar::tab", nullptr,
      "background-color: #2d2d30; color: #cccccc; padding: 8px 16px; border: 1px solid #3f3f3f; "
      "border-bottom: none;" },
    { "QTabBar::tab:selected", nullptr, "background-color: #1e1e1e; border-bottom: 1px solid #1e1e1e;" },
    { "QStatusBar", nullptr, "background-color: #007acc; color: white;" },
    { "QPushButton[class=\"quick-action\"]",
      "background-color: #f5f5f5; border: 1px solid #e0e0e0; border-radius: 6px; padding: 8px 6px; "
      "font-size: 11px; font-weight: 500; color: #333; min-height: 40px;",
      "background-color: #2d2d30; border: 1px solid #3f3f3f; border-radius: 6px; padding: 8px 6px; "
      "font-size: 11px; font-weight: 500; color: #cccccc; min-height: 40px;" },
    { "QPushButton[class=\"quick-action\"]:hover", "background-color: #e3f2fd; border-color: #0078d4; color: #0078d4;",
      "background-color: #0e639c; border-color: #0e639c; color: white;" },
    { "QPushButton[class=\"quick-action\"]:pressed", "background-color: #bbdefb;", "background-color: #0d5689;" },
    { "QPushButton[class=\"favorite-btn\"]",
      "background-color: #f5f5f5; border: 1px solid #e0e0e0; border-radius: 4px; font-size: 20px; padding: 2px;",
      "background-color: #2d2d30; border: 1px solid #3f3f3f; border-radius: 4px; font-size: 20px; padding: 2px; "
      "color: #cccccc;" },
    { "QPushButton[class=\"favorite-btn\"]:hover", "background-color: #fff9e6; border-color: #ffc107;",
      "background-color: #3e3e42; border-color: #ffc107;" },
    { "QPushButton[class=\"favorite-btn\"]:pressed", "background-color: #ffeaa7;", "background-color: #505054;" },
    { "QPushButton[class=\"icon-btn\"]", "background-color: transparent; border: none; font-size: 14px;",
      "background-color: transparent; border: none; font-size: 14px; color: #cccccc;" },
    { "QPushButton[class=\"icon-btn\"]:hover", "background-color: #f0f0f0; border-radius: 4px;",
      "background-color: #3e3e42; border-radius: 4px;" },
    { "QPushButton[class=\"toggle-btn\"]",
      "background-color: #6c757d; color: white; border: none; border-radius: 4px; font-size: 18px;",
      "background-color: #6c757d; color: white; border: none; border-radius: 4px; font-size: 18px;" },
    { "QPushButton[class=\"toggle-btn\"]:hover", "background-color: #5a6268;", "background-color: #5a6268;" },
    { "QPushButton[class=\"toggle-btn\"]:checked", "background-color: #0078d4;", "background-color: #0e639c;" },
    { "QPushButton[class=\"mode-btn\"]",
      "background-color: transparent; border: none; text-align: left; padding: 2px 20px 2px 2px; font-size: 14px; "
      "color: #333; font-weight: normal; margin-top: 10px;",
      "background-color: transparent; border: none; text-align: left; padding: 2px 20px 2px 2px; font-size: 14px; "
      "color: #cccccc; font-weight: normal; margin-top: 10px;" },
    { "QPushButton[class=\"mode-btn\"]:hover", "color: #0078d4;", "color: #0e639c;" },
    { "QPushButton[class=\"mode-btn\"]::menu-indicator",
      "subcontrol-position: right center; subcontrol-origin: padding; width: 12px; right: 2px;",
      "subcontrol-position: right center; subcontrol-origin: padding; width: 12px; right: 2px;" },
    { "QMenu[class=\"mode-menu\"]",
      "background-color: white; border: 1px solid #d0d0d0; border-radius: 4px; padding: 5px;",
      "background-color: #252526; border: 1px solid #3f3f3f; border-radius: 4px; padding: 5px; color: #cccccc;" },
    { "QMenu[class=\"mode-menu\"]::item", "padding: 8px 25px 8px 35px; border-radius: 3px;",
      "padding: 8px 25px 8px 35px; border-radius: 3px;" },
    { "QMenu[class=\"mode-menu\"]::item:selected", "background-color: #e5f3ff;", "background-color: #0e639c;" },
    { "QMenu[class=\"mode-menu\"]::icon", "padding-left: 10px;", "padding-left: 10px;" },
    { "QWidget[class=\"status-panel\"]", "background-color: #0078d4; border-radius: 6px; padding: 8px;",
      "background-color: #0e639c; border-radius: 6px; padding: 8px;" },
    { "QLabel[class=\"recent-conn-label\"]", "font-size: 13px; color: #333;", "font-size: 13px; color: #cccccc;" },
    { "QPushButton[class=\"recent-conn-btn\"]",
      "background-color: #f0f0f0; color: #333; border: 1px solid #d0d0d0; border-radius: 4px; font-size: 11px; "
      "font-weight: 600;",
      "background-color: #2d2d30; color: #cccccc; border: 1px solid #3f3f3f; border-radius: 4px; font-size: 11px; "
      "font-weight: 600;" },
    { "QPushButton[class=\"recent-conn-btn\"]:hover", "background-color: #e0e0e0; border-color: #0078d4;",
      "background-color: #0e639c; border-color: #0e639c; color: white;" },
    { "QPushButton[class=\"connect-btn\"]",
      "background-color: #0078d4; color: white; border: none; border-radius: 4px; font-size: 14px; font-weight: 600;",
      "background-color: #0e639c; color: white; border: none; border-radius: 4px; font-size: 14px; "
      "font-weight: 600;" },
    { "QPushButton[class=\"connect-btn\"]:hover", "background-color: #106ebe;", "background-color: #1177bb;" },
    { "QPushButton[class=\"config-btn\"]",
      "background-color: #0078d4; color: white; border: none; border-radius: 4px; font-size: 18px;",
      "background-color: #0e639c; color: white; border: none; border-radius: 4px; font-size: 18px;" },
    { "QPushButton[class=\"config-btn\"]:hover", "background-color: #106ebe;", "background-color: #1177bb;" },
};

QLabel* panelLabel(const QString& text, const char* style, QWidget* parent)
{
    QLabel* label = new QLabel(text, parent);
    label->setStyleSheet(QString::fromLatin1(style));
    return label;
}

} // namespace

const char MainWindow::kServiceName[] = "kelto-service";

namespace {

QString passwordModeButtonText(int mode)
{
    switch (mode)
    {
        case 1:
            return MainWindow::tr("🔐 Fixed Password");
        case 2:
            return MainWindow::tr("🔔 Remote Confirmation");
        default:
            return MainWindow::tr("🔓 Temporary Password");
    }
}

} // namespace

namespace {

// The languages of the settings page in list order: code and display name.
struct LanguageItem
{
    const char* code;
    const char* name;
};
const LanguageItem kLanguages[] = {
    { "zh_CN", QT_TRANSLATE_NOOP("MainWindow", "Chinese (China)") },
    { "zh_TW", QT_TRANSLATE_NOOP("MainWindow", "Chinese (Taiwan)") },
    { "cs", QT_TRANSLATE_NOOP("MainWindow", "Czech") },
    { "da", QT_TRANSLATE_NOOP("MainWindow", "Danish") },
    { "nl", QT_TRANSLATE_NOOP("MainWindow", "Dutch") },
    { "en", QT_TRANSLATE_NOOP("MainWindow", "English") },
    { "fi", QT_TRANSLATE_NOOP("MainWindow", "Finnish") },
    { "fr", QT_TRANSLATE_NOOP("MainWindow", "French") },
    { "de", QT_TRANSLATE_NOOP("MainWindow", "German") },
    { "el", QT_TRANSLATE_NOOP("MainWindow", "Greek") },
    { "he", QT_TRANSLATE_NOOP("MainWindow", "Hebrew") },
    { "hu", QT_TRANSLATE_NOOP("MainWindow", "Hungarian") },
    { "it", QT_TRANSLATE_NOOP("MainWindow", "Italian") },
    { "nb", QT_TRANSLATE_NOOP("MainWindow", "Norwegian Bokmål") },
    { "fa", QT_TRANSLATE_NOOP("MainWindow", "Persian") },
    { "pl", QT_TRANSLATE_NOOP("MainWindow", "Polish") },
    { "pt", QT_TRANSLATE_NOOP("MainWindow", "Portuguese") },
    { "pt_BR", QT_TRANSLATE_NOOP("MainWindow", "Portuguese (Brazil)") },
    { "ru", QT_TRANSLATE_NOOP("MainWindow", "Russian") },
    { "es", QT_TRANSLATE_NOOP("MainWindow", "Spanish") },
    { "sv", QT_TRANSLATE_NOOP("MainWindow", "Swedish") },
    { "tr", QT_TRANSLATE_NOOP("MainWindow", "Turkish") },
    { "uk", QT_TRANSLATE_NOOP("MainWindow", "Ukrainian") },
};

// The value at the dotted |path| of the settings tree, with the file's type rules.
int treeInt(const QJsonObject& tree, const char* path, int fallback)
{
    return host::settings_tree::intAt(tree, QString::fromLatin1(path).split(QLatin1Char('.')), fallback);
}

bool treeBool(const QJsonObject& tree, const char* path, bool fallback)
{
    return host::settings_tree::boolAt(tree, QString::fromLatin1(path).split(QLatin1Char('.')), fallback);
}

QString treeString(const QJsonObject& tree, const char* path, const QString& fallback)
{
    return host::settings_tree::stringAt(tree, QString::fromLatin1(path).split(QLatin1Char('.')), fallback);
}

// Shows |value| in |spin|; false when the box cannot hold it (it then shows the nearest bound).
bool showNumber(QSpinBox* spin, int value)
{
    spin->setValue(value);
    return spin->value() == value;
}

// Selects the item carrying |value|; false, with no item selected, when none carries it.
bool showItem(QComboBox* list, int value)
{
    const int index = list->findData(value);
    list->setCurrentIndex(index);
    return index >= 0;
}

void addRow(QGridLayout* grid, int row, const QString& label, QWidget* field, QWidget* parent)
{
    grid->addWidget(new QLabel(label, parent), row, 0);
    grid->addWidget(field, row, 1);
}

const char kRemoteControlOnColour[] = "#28a745";
const char kRemoteControlOffColour[] = "#6c757d";

} // namespace

MainWindow::MainWindow(bool hidden, const QString& settings_path, QWidget* parent)
    : QMainWindow(parent),
      hidden_(hidden),
      settings_(settings_path.isEmpty() ? AllInOneSettings() : AllInOneSettings(settings_path))
{
    LOG(INFO) << "=== MainWindow constructor started ===";
    LOG(INFO) << "Creating KeltoController...";
    controller_ = new kelto::KeltoController();
    LOG(INFO) << "Initializing KeltoController...";
    LOG(INFO) << "KeltoController initialized successfully";
    connect(controller_, &kelto::KeltoController::logMessage, this, &MainWindow::onLogMessage);
    connect(controller_, &kelto::KeltoController::errorOccurred, this, &MainWindow::onErrorOccurred);

    service_peer_check_ = [](uint16_t local_port, uint16_t peer_port) {
        return base::sys::isLocalTcpPeerOwnedByService(local_port, peer_port, QLatin1String(kServiceName));
    };
    confirm_dialog_factory_ = [](const proto::internal::ConnectConfirmationRequest& request, QWidget* parent) {
        return static_cast<QDialog*>(new host::ConnectConfirmDialog(request, parent));
    };
    settings_password_check_ = [](QWidget* parent) {
        host::CheckPasswordDialog dialog(parent);
        return dialog.exec() == QDialog::Accepted;
    };

    loadSettings();
    current_theme_ = settings_.theme();
    setupMainLayout();

    if (hidden_)
        LOG(INFO) << "Tray icon disabled in hidden mode";
    else
        setupTray();

    auto single_shot = [this](int msec, void (MainWindow::*slot)()) {
        QTimer* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, slot);
        timer->start(msec);
        startup_timers_.append(timer);
    };
    LOG(INFO) << "Initializing IPC connection to Kelto service...";
    single_shot(500, &MainWindow::connectToService);
    if (settings_.isFirstLaunch())
        single_shot(1000, &MainWindow::showWelcomeDialog);
    single_shot(2000, &MainWindow::checkForUpdates);
}

MainWindow::~MainWindow()
{
    LOG(INFO) << "MainWindow destructor called";
    if (service_socket_)
    {
        LOG(INFO) << "Cleaning up service socket";
        service_socket_->disconnect();
        service_socket_->abort();
        service_socket_->deleteLater();
        service_socket_ = nullptr;
    }
    for (const QPointer<QDialog>& dialog : std::as_const(confirm_dialogs_))
    {
        if (dialog)
            dialog->disconnect(this);
    }
    if (user_session_agent_)
    {
        user_session_agent_->disconnect(this);
        user_session_agent_->deleteLater();
    }
    if (notifier_window_)
    {
        notifier_window_->disconnect(this);
        notifier_window_->closeNotifier();
        delete notifier_window_.data();
    }
    if (text_chat_widget_)
    {
        text_chat_widget_->removeEventFilter(this);
        text_chat_widget_->disconnect(this);
        delete text_chat_widget_.data();
    }
    stopLocalHost();
    // Stops the check and waits for its thread.
    update_checker_.reset();
    delete controller_;
}

void MainWindow::setRouterStatusLabel(QLabel* label) { routerStatusLabel_ = label; }
void MainWindow::setSettingsHostIdEdit(QLineEdit* edit) { settings_host_id_edit_ = edit; }
QLineEdit* MainWindow::settingsHostIdEdit() const { return settings_host_id_edit_; }
QLineEdit* MainWindow::settingsPasswordEdit() const { return settingsPasswordEdit_; }
QLineEdit* MainWindow::fixedPasswordEdit() const { return fixed_password_edit_; }
QPushButton* MainWindow::passwordModeButton() const { return passwordModeButton_; }
QLabel* MainWindow::passwordModeLabel() const { return passwordModeLabel_; }
void MainWindow::setLanguageList(QComboBox* list) { language_list_ = list; }
QDialog* MainWindow::confirmationDialog(uint32_t id) const { return confirm_dialogs_.value(id).data(); }
host::NotifierWindow* MainWindow::notifierWindow() const { return notifier_window_; }
common::TextChatWidget* MainWindow::textChatWidget() const { return text_chat_widget_; }
host::Server* MainWindow::hostServer() const { return host_server_; }
host::LocalUserSessionAgent* MainWindow::localAgent() const { return local_agent_; }
QCheckBox* MainWindow::remoteControlSwitch() const { return remoteControlSwitch_; }
QLabel* MainWindow::remoteControlStateLabel() const { return remoteControlStateLabel_; }

void MainWindow::stopStartupTimersForTesting()
{
    for (QTimer* timer : std::as_const(startup_timers_))
        timer->stop();
}

// ---------------------------------------------------------------------------------------------
// Message boxes.

void MainWindow::warn(const QString& title, const QString& text)
{
    if (warner_)
        warner_(title, text);
    else
        QMessageBox::warning(this, title, text);
}

void MainWindow::inform(const QString& title, const QString& text)
{
    if (warner_)
        warner_(title, text);
    else
        QMessageBox::information(this, title, text);
}

void MainWindow::critical(const QString& title, const QString& text)
{
    if (warner_)
        warner_(title, text);
    else
        QMessageBox::critical(this, title, text);
}

std::optional<QString> MainWindow::askText(const QString& title, const QString& label, const QString& text)
{
    if (text_prompt_)
        return text_prompt_(title, label, text);
    bool ok = false;
    const QString answer = QInputDialog::getText(this, title, label, QLineEdit::Normal, text, &ok);
    if (!ok)
        return std::nullopt;
    return answer;
}

// ---------------------------------------------------------------------------------------------
// Frame.

void MainWindow::setupMainLayout()
{
    setWindowTitle(QStringLiteral("Kelto"));
    setMinimumSize(1000, 720);
    resize(1200, 800);
    if (QScreen* screen = QGuiApplication::primaryScreen())
    {
        const QRect area = screen->geometry();
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }

    applyTheme(current_theme_);

    QWidget* central = new QWidget(this);
    QHBoxLayout* central_layout = new QHBoxLayout(central);
    setupNavigation();
    pages_ = new QStackedWidget(central);
    setupRemoteConnectPage();
    address_book_page_ = new console::AddressBookPage();
    address_book_page_->setDisplayNameProvider([this] { return settings_.displayName(); });
    connect(address_book_page_, &console::AddressBookPage::sig_sessionStarting, this,
            [this](const client::Config&) { syncClientSettings(); });
    connect(address_book_page_, &console::AddressBookPage::sig_connectionStatusChanged, this,
            &MainWindow::onConnectionStatusChanged);
    setupSettingsPage();

    pages_->addWidget(remote_connect_page_);
    pages_->addWidget(address_book_page_);
    pages_->addWidget(settings_page_);
    pages_->setCurrentWidget(remote_connect_page_);

    QSplitter* splitter = new QSplitter(Qt::Horizontal, central);
    splitter->addWidget(navigation_list_);
    splitter->addWidget(pages_);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 4);
    central_layout->addWidget(splitter);
    setCentralWidget(central);

    status_connection_label_ = new QLabel(tr("🔴 Disconnected"), this);
    status_connections_label_ = new QLabel(tr("Connections: 0"), this);
    status_service_label_ = new QLabel(tr("Service: Stopped"), this);
    statusBar()->addWidget(status_connection_label_);
    statusBar()->addWidget(status_connections_label_);
    statusBar()->addWidget(status_service_label_);
}

void MainWindow::setupNavigation()
{
    navigation_list_ = new QListWidget(this);
    navigation_list_->setMinimumWidth(150);
    navigation_list_->setMaximumWidth(160);
    for (const QString& text : { tr("🔗 Connect"), tr("📱 Device Management"), tr("⚙️ Settings") })
    {
        QListWidgetItem* item = new QListWidgetItem(text, navigation_list_);
        item->setSizeHint(QSize(160, 50));
    }
    navigation_list_->setCurrentRow(0);
    connect(navigation_list_, &QListWidget::itemClicked, this, &MainWindow::onNavigationItemClicked);
}

void MainWindow::setupTray()
{
    tray_menu_ = new QMenu(this);
    QAction* show_hide = tray_menu_->addAction(tr("Show/Hide"));
    tray_menu_->addSeparator();
    QAction* quit = tray_menu_->addAction(tr("Quit"));

    tray_icon_ = new QSystemTrayIcon(this);
    tray_icon_->setContextMenu(tray_menu_);
    tray_icon_->setToolTip(QStringLiteral("Kelto"));
    QIcon icon = windowIcon();
    if (icon.isNull())
    {
        QPixmap pixmap(32, 32);
        pixmap.fill(QColor(0, 120, 212));
        QPainter painter(&pixmap);
        painter.setPen(Qt::white);
        painter.setFont(QFont(QStringLiteral("Arial"), 20, QFont::Bold));
        painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("K"));
        painter.end();
        icon = QIcon(pixmap);
    }
    tray_icon_->setIcon(icon);

    auto toggle = [this]() {
        if (isVisible())
        {
            hide();
            return;
        }
        show();
        activateWindow();
        raise();
    };
    connect(show_hide, &QAction::triggered, this, toggle);
    connect(tray_icon_, &QSystemTrayIcon::activated, this, [toggle](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            toggle();
    });
    connect(quit, &QAction::triggered, this, [this]() {
        LOG(INFO) << "Quit action triggered from tray menu";
        is_quitting_ = true;
        close();
    });
    tray_icon_->show();
}

void MainWindow::checkForUpdates()
{
    if (!settings_.checkUpdates())
        return;

    const qint64 last = settings_.lastUpdateCheck();
    if (last > 0)
    {
        const QDateTime last_time = QDateTime::fromMSecsSinceEpoch(last);
        if (last_time.isValid())
        {
            const int days = settings_.updateCheckFrequency();
            const QDateTime next = last_time.addDays(days);
            if (next > QDateTime::currentDateTime())
            {
                LOG(INFO) << "Update check skipped. Next check: " << next.toString();
                return;
            }
        }
    }

    if (!update_checker_)
    {
        update_checker_ = std::make_unique<common::UpdateChecker>();
        connect(update_checker_.get(), &common::UpdateChecker::sig_checkedFinished, this,
                &MainWindow::onUpdateCheckedFinished);
    }
    update_checker_->setUpdateServer(settings_.updateServer());
    update_checker_->setPackageName(QStringLiteral("host"));
    update_checker_->start(QThread::InheritPriority);
}

void MainWindow::onUpdateCheckedFinished(const QByteArray& result)
{
    settings_.setLastUpdateCheck(QDateTime::currentMSecsSinceEpoch());
    settings_.save();
    if (result.isEmpty())
    {
        LOG(WARNING) << "Update check failed: empty response";
        return;
    }

    const common::UpdateInfo info = common::UpdateInfo::fromXml(result);
    if (!info.isNewerThanCurrent())
    {
        LOG(INFO) << "No new updates found.";
        return;
    }

    LOG(INFO) << "New version available: " << info.version().toString();
    auto* dialog = new common::UpdateDialog(info, this);
    dialog->setPublisherKey(host::SystemSettings().updatePublisherKey());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

// The desktop window reads its preferences from the client's own store.
void MainWindow::syncClientSettings()
{
    client::ClientSettings client_settings;
    client_settings.setAutoScrolling(settings_.autoScrolling());
    client_settings.setSendKeyCombinations(settings_.sendKeyCombinations());
    client_settings.setToolBarPinned(settings_.toolbarPinned());
    client_settings.setScale(settings_.scale());
    client_settings.setPauseVideo(settings_.pauseVideo());
    client_settings.setPauseAudio(settings_.pauseAudio());
    client_settings.sync();
    LOG(INFO) << "Synced DesktopSettings to: " << client_settings.fileName();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    LOG(INFO) << "MainWindow closeEvent called";
    if (!is_quitting_)
    {
        LOG(INFO) << "Minimizing to tray instead of closing";
        hide();
        event->ignore();
        return;
    }
    // Unsaved address-book edits: save, discard or stay.
    if (!address_book_page_->maybeSaveChanges())
    {
        is_quitting_ = false;
        event->ignore();
        return;
    }
    LOG(INFO) << "Application is quitting, closing all child windows";
    QMainWindow::closeEvent(event);
    QCoreApplication::quit();
}

void MainWindow::showAndRaise()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::onNavigationItemClicked(QListWidgetItem* item)
{
    const int row = navigation_list_->row(item);
    QWidget* page = nullptr;
    switch (row)
    {
        case 0: page = remote_connect_page_; break;
        case 1: page = address_book_page_; break;
        case 2: page = settings_page_; break;
        default: return;
    }

    if (row == 2)
    {
        host::SystemSettings system_settings(settings_.filePath());
        if (system_settings.isPasswordProtectionEnabled() && !system_settings.passwordHash().isEmpty() &&
            !(settings_password_check_ && settings_password_check_(this)))
        {
            const QSignalBlocker blocker(navigation_list_);
            navigation_list_->setCurrentRow(0);
            return;
        }
    }

    pages_->setCurrentWidget(page);

    // A page still fading in from the previous click is switched without a second fade.
    if (page->graphicsEffect())
        return;
    QGraphicsOpacityEffect* effect = new QGraphicsOpacityEffect(page);
    page->setGraphicsEffect(effect);
    QPropertyAnimation* animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setDuration(500);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<QWidget> guarded_page = page;
    connect(animation, &QPropertyAnimation::finished, this, [guarded_page, animation]() {
        if (guarded_page)
            guarded_page->setGraphicsEffect(nullptr);
        animation->deleteLater();
    });
    animation->start();
}

// static
QString MainWindow::styleSheetForTheme(int theme)
{
    const bool dark = theme == 1;
    QString sheet;
    for (const StyleRule& rule : kStyleRules)
    {
        const char* properties = dark ? rule.dark : rule.light;
        if (!properties)
            continue;
        sheet += QLatin1String(rule.selector) + QStringLiteral(" { ") + QString::fromUtf8(properties) +
                 QStringLiteral(" }\n");
    }
    return sheet;
}

void MainWindow::applyTheme(int theme)
{
    current_theme_ = theme;
    setStyleSheet(styleSheetForTheme(theme));
    settings_.setTheme(theme);
    settings_.save();
}

void MainWindow::onLanguageChanged(int index)
{
    if (index < 0 || !language_list_)
        return;
    const QString code = language_list_->itemData(index, Qt::UserRole).toString();
    if (code.isEmpty())
        return;
    LOG(INFO) << "Language changed to:" << code;
    settings_.setLocale(code);
    settings_.save();

    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Language Changed"), tr("Restart the application now to apply the language change?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    QProcess::startDetached(QCoreApplication::applicationFilePath(), QStringList(), QString());
    QCoreApplication::quit();
}

void MainWindow::onConnectionStatusChanged(bool connected)
{
    panel_connection_label_->setText(connected ? tr("🟢 Connected") : tr(" Disconnected"));
    status_connection_label_->setText(connected ? tr("🟢 Connected") : tr("🔴 Disconnected"));

    if (connected && !last_connected_address_.isEmpty())
    {
        settings_.recordConnection(last_connected_address_);
        const AllInOneSettings::ConnectionStats stats = settings_.connectionStats();
        panel_today_label_->setText(QString::number(stats.todayCount));
        panel_week_label_->setText(QString::number(stats.weekCount));
        panel_total_label_->setText(QString::number(stats.totalCount));
        last_connected_address_.clear();
    }
}

void MainWindow::onHostServiceStatusChanged(bool running)
{
    status_service_label_->setText(running ? tr("Service: Running") : tr("Service: Stopped"));
}

void MainWindow::onHostRouterStateChanged(const proto::internal::RouterState& router_state)
{
    const int state = router_state.state();
    LOG(INFO) << "=== onHostRouterStateChanged ===";
    LOG(INFO) << "State:" << state;
    LOG(INFO) << "Changed:" << (state != last_router_state_);
    LOG(INFO) << "routerStatusLabel_ is null:" << routerStatusLabel_.isNull();
    last_router_state_ = state;
    LOG(INFO) << "Router state changed to: " << state << " routerStatusLabel_ exists: " << !routerStatusLabel_.isNull();
    if (!routerStatusLabel_)
    {
        LOG(ERROR) << "Router status label is null";
        return;
    }
    if (state == proto::internal::RouterState::FAILED)
        LOG(WARNING) << "Router reported FAILED state.";

    QString text;
    const char* colours;
    switch (state)
    {
        case proto::internal::RouterState::DISABLED:
            text = tr("🔴 Unconnected (%1)");
            colours = "background-color: #f8d7da; color: #721c24;";
            break;
        case proto::internal::RouterState::CONNECTING:
            text = tr("🟡 Connecting... (%1)");
            colours = "background-color: #fff3cd; color: #856404;";
            break;
        case proto::internal::RouterState::CONNECTED:
            text = tr("🟢 Connected (%1)");
            colours = "background-color: #d4edda; color: #155724;";
            break;
        case proto::internal::RouterState::FAILED:
            text = tr("🔴 Connection Failed (%1)");
            colours = "background-color: #f8d7da; color: #721c24;";
            break;
        default:
            text = tr("⚪ Unknown State (%1)");
            colours = "background-color: #e2e3e5; color: #383d41;";
            break;
    }
    routerStatusLabel_->setText(text.arg(state));
    routerStatusLabel_->setStyleSheet(
        QLatin1String(colours) +
        QStringLiteral(" padding: 4px 12px; border-radius: 12px; font-size: 13px; font-weight: 600;"));
}

void MainWindow::onRouterServiceStatusChanged(bool running)
{
    router_service_running_ = running;
}

void MainWindow::onLogMessage(const QString& message)
{
    status_connection_label_->setText(message);
}

void MainWindow::onErrorOccurred(const QString& error)
{
    critical(tr("Error"), error);
}

// ---------------------------------------------------------------------------------------------
// Remote-connect page.

void MainWindow::setupRemoteConnectPage()
{
    LOG(INFO) << "=== NEW UI: setupRemoteConnectPage() called ===";
    remote_connect_page_ = new QWidget();
    remote_connect_page_->setObjectName(QStringLiteral("remoteConnectPage"));
    LOG(INFO) << "=== NEW UI: Creating layouts ===";
    QVBoxLayout* page_layout = new QVBoxLayout(remote_connect_page_);
    page_layout->setContentsMargins(0, 0, 0, 0);

    QScrollArea* scroll = new QScrollArea(remote_connect_page_);
    scroll->setObjectName(QStringLiteral("pageScrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QWidget* content = new QWidget();
    content->setObjectName(QStringLiteral("pageScrollContent"));
    QVBoxLayout* layout = new QVBoxLayout(content);

    layout->addWidget(createLocalIdPanel());
    LOG(INFO) << "=== NEW UI: Creating connection card ===";
    layout->addWidget(createConnectGroup());
    layout->addWidget(createQuickActionsGroup(content));

    QWidget* favorites_area = new QWidget(content);
    QVBoxLayout* favorites_area_layout = new QVBoxLayout(favorites_area);
    favorites_area_layout->setContentsMargins(0, 0, 0, 0);
    QGroupBox* favorites_group = new QGroupBox(tr("⭐ Favorites"), favorites_area);
    QVBoxLayout* favorites_layout = new QVBoxLayout(favorites_group);
    favorites_list_ = new QListWidget(favorites_group);
    favorites_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    favorites_layout->addWidget(favorites_list_);
    connect(favorites_list_, &QListWidget::itemDoubleClicked, this, &MainWindow::loadFavoriteItem);
    connect(favorites_list_, &QListWidget::customContextMenuRequested, this, &MainWindow::onFavoritesContextMenu);
    favorites_area_layout->addWidget(favorites_group);
    search_edit_ = new QLineEdit(favorites_area);
    search_edit_->setPlaceholderText(tr("Search favorites and recent connections..."));
    search_edit_->setClearButtonEnabled(true);
    search_edit_->hide();
    connect(search_edit_, &QLineEdit::textChanged, this, &MainWindow::onSearchTextChanged);
    favorites_area_layout->addWidget(search_edit_);
    layout->addWidget(favorites_area, 1);

    QGroupBox* recent_group = new QGroupBox(tr("📋 Recent Connections"), content);
    QVBoxLayout* recent_layout = new QVBoxLayout(recent_group);
    recent_list_->setParent(recent_group);
    recent_layout->addWidget(recent_list_);
    layout->addWidget(recent_group, 1);

    scroll->setWidget(content);
    page_layout->addWidget(scroll);
    LOG(INFO) << "=== NEW UI: setupRemoteConnectPage() completed ===";

    refreshRecentConnections();
    refreshFavorites();

    QShortcut* search_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), remote_connect_page_);
    search_shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(search_shortcut, &QShortcut::activated, this, [this]() {
        if (search_edit_->isHidden())
            search_edit_->show();
        search_edit_->setFocus();
        search_edit_->selectAll();
    });

    correctHostEnabled();
    setupStatusPanel();
}

void MainWindow::correctHostEnabled()
{
    if (!settings_.startWithWindows())
        return;
    host::SystemSettings system_settings(settings_.filePath());
    if (system_settings.isHostEnabled())
        return;
    LOG(INFO) << "Correcting HostEnabled setting to match Auto-start preference";
    system_settings.setHostEnabled(true);
    system_settings.save();
}

void MainWindow::setupStatusPanel()
{
    QWidget* panel = new QWidget(remote_connect_page_);
    panel->setProperty("class", QStringLiteral("status-panel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    QHBoxLayout* row = new QHBoxLayout(panel);

    const char* caption_style = "color: rgba(255,255,255,0.7); font-size: 10px;";
    const char* value_style = "color: white; font-size: 12px; font-weight: bold;";
    auto column = [&](const QString& caption, const QString& value) {
        QVBoxLayout* column_layout = new QVBoxLayout();
        column_layout->addWidget(panelLabel(caption, caption_style, panel));
        QLabel* value_label = panelLabel(value, value_style, panel);
        column_layout->addWidget(value_label);
        row->addLayout(column_layout);
        return value_label;
    };
    panel_connection_label_ = column(tr("Connection Status"), tr("🔴 Disconnected"));
    panel_connections_label_ = column(tr("Connections"), QStringLiteral("0"));
    panel_uptime_label_ = column(tr("Uptime"), QStringLiteral("0:00:00"));
    QWidget* separator = new QWidget(panel);
    separator->setFixedWidth(1);
    separator->setStyleSheet(QStringLiteral("background-color: rgba(255,255,255,0.3);"));
    row->addWidget(separator);
    panel_today_label_ = column(tr("Today"), QStringLiteral("0"));
    panel_week_label_ = column(tr("This Week"), QStringLiteral("0"));
    panel_total_label_ = column(tr("Total"), QStringLiteral("0"));
    row->addStretch();

    static_cast<QVBoxLayout*>(remote_connect_page_->layout())->insertWidget(0, panel);

    panel_start_time_ = QDateTime::currentSecsSinceEpoch();
    uptime_timer_ = new QTimer(this);
    connect(uptime_timer_, &QTimer::timeout, this, &MainWindow::updateUptime);
    uptime_timer_->start(1000);
    updateUptime();
}

// static
QString MainWindow::uptimeText(int64_t elapsed)
{
    if (elapsed < 0)
        elapsed = 0;
    return QStringLiteral("%1:%2:%3")
        .arg(elapsed / 3600, 2, 10, QLatin1Char('0'))
        .arg((elapsed % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(elapsed % 60, 2, 10, QLatin1Char('0'));
}

void MainWindow::updateUptime()
{
    panel_uptime_label_->setText(uptimeText(QDateTime::currentSecsSinceEpoch() - panel_start_time_));
}

void MainWindow::onSearchTextChanged(const QString& text)
{
    const QString filter = text.trimmed().toLower();
    filterList(favorites_list_, filter);
    filterList(recent_list_, filter);
}

// static
void MainWindow::filterList(QListWidget* list, const QString& filter)
{
    for (int i = 0; i < list->count(); ++i)
    {
        QListWidgetItem* item = list->item(i);
        const QString key = item->data(Qt::UserRole).toString();
        const QString name = item->data(Qt::UserRole + 1).toString();
        if (key.isEmpty() && name.isEmpty())
        {
            item->setHidden(!filter.isEmpty());
            continue;
        }
        if (filter.isEmpty())
        {
            item->setHidden(false);
            continue;
        }
        const bool match = key.toLower().contains(filter) || name.toLower().contains(filter) ||
                           item->text().toLower().contains(filter);
        item->setHidden(!match);
    }
}

void MainWindow::showWelcomeDialog()
{
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Welcome to Kelto"));
    dialog.setMinimumWidth(480);
    dialog.setStyleSheet(QStringLiteral("QDialog { background-color: white; }QLabel { color: #333; }"));
    QVBoxLayout* layout = new QVBoxLayout(&dialog);
    QLabel* heading = new QLabel(tr("Welcome to Kelto!"), &dialog);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold; color: #0078d4;"));
    layout->addWidget(heading);
    QLabel* line = new QLabel(tr("Your all-in-one remote desktop solution"), &dialog);
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("font-size: 13px; color: #666;"));
    layout->addWidget(line);
    QLabel* features = new QLabel(
        tr("<b>Key Features:</b><br><br>&#x1f5a5; <b>Remote Control</b> - Connect to and control remote "
           "computers<br>&#x2b50; <b>Favorites</b> - Save frequently used devices for quick access<br>&#x1f50d; "
           "<b>Smart Search</b> - Press Ctrl+F to quickly find devices<br>&#x1f512; <b>Secure Connections</b> - "
           "Encrypted relay through your own server<br>&#x1f4c1; <b>File Transfer</b> - Transfer files between "
           "computers<br>&#x1f4ac; <b>Text Chat</b> - Communicate during remote sessions"),
        &dialog);
    features->setWordWrap(true);
    features->setTextFormat(Qt::RichText);
    layout->addWidget(features);
    QCheckBox* dont_show = new QCheckBox(tr("Don't show this welcome message again"), &dialog);
    layout->addWidget(dont_show);
    QPushButton* start = new QPushButton(tr("Get Started"), &dialog);
    start->setMinimumHeight(36);
    start->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #0078d4; color: white; font-weight: bold; font-size: 14px; border: none; "
        "border-radius: 6px; } QPushButton:hover { background-color: #106ebe; } "
        "QPushButton:pressed { background-color: #005a9e; }"));
    layout->addWidget(start);
    connect(start, &QPushButton::clicked, &dialog, &QDialog::accept);

    dialog.exec();
    if (dont_show->isChecked())
    {
        settings_.setFirstLaunch(false);
        settings_.save();
    }
}

void MainWindow::onQuickConnect()
{
    const std::optional<QString> answer =
        askText(tr("Quick Connect"), tr("Enter computer ID or IP address:"), QString());
    if (!answer || answer->isEmpty())
        return;
    device_id_edit_->setText(*answer);
    startSession(0);
}

// ---------------------------------------------------------------------------------------------
// Connect form.

QWidget* MainWindow::createLocalIdPanel()
{
    QWidget* panel = new QWidget();
    QHBoxLayout* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(10);
    layout->addWidget(new QLabel(tr("Local Device ID:"), panel));
    local_id_label_ = new QLabel(tr("Getting..."), panel);
    local_id_label_->setStyleSheet(
        QStringLiteral("font-size: 16px; font-weight: bold; color: #0078d4; letter-spacing: 2px;"));
    local_id_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    local_id_label_->setCursor(Qt::IBeamCursor);
    layout->addWidget(local_id_label_, 1);
    // The host's current password beside its ID, so that a person at the other computer can be
    // told both; hidden while the service has reported none.
    local_password_caption_ = new QLabel(tr("Password:"), panel);
    local_password_label_ = new QLabel(panel);
    local_password_label_->setStyleSheet(
        QStringLiteral("font-size: 16px; font-weight: bold; color: #0078d4; letter-spacing: 2px;"));
    local_password_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(local_password_caption_);
    layout->addWidget(local_password_label_, 1);
    setLocalPassword(QString());

    passwordModeLabel_ = new QLabel(panel);
    passwordModeLabel_->setObjectName(QStringLiteral("passwordModeLabel"));
    layout->addWidget(passwordModeLabel_);
    passwordModeButton_ = new QPushButton(passwordModeButtonText(0), panel);
    passwordModeButton_->setObjectName(QStringLiteral("passwordModeButton"));
    QMenu* mode_menu = new QMenu(passwordModeButton_);
    mode_menu->setObjectName(QStringLiteral("passwordModeMenu"));
    for (int mode : { 0, 1 })
    {
        QAction* action = mode_menu->addAction(passwordModeButtonText(mode));
        action->setData(mode);
    }
    passwordModeButton_->setMenu(mode_menu);
    connect(mode_menu, &QMenu::triggered, this, &MainWindow::onPasswordModeMenuTriggered);
    layout->addWidget(passwordModeButton_);
    updatePasswordModeLabel();
    layout->addStretch();
    return panel;
}

QGroupBox* MainWindow::createConnectGroup()
{
    QGroupBox* group = new QGroupBox(tr("Connect to"));
    QVBoxLayout* layout = new QVBoxLayout(group);
    layout->setSpacing(8);
    layout->setContentsMargins(12, 16, 12, 12);

    QHBoxLayout* device_row = new QHBoxLayout();
    device_row->setSpacing(8);
    device_row->addWidget(new QLabel(tr("Device ID:"), group));
    device_id_edit_ = new QLineEdit(group);
    device_id_edit_->setPlaceholderText(tr("Enter Device ID"));
    device_id_edit_->setFixedSize(220, 36);
    device_row->addWidget(device_id_edit_);
    favorite_button_ = new QPushButton(QStringLiteral("⭐"), group);
    favorite_button_->setFixedSize(50, 36);
    favorite_button_->setToolTip(tr("Add to Favorites"));
    favorite_button_->setProperty("class", QStringLiteral("favorite-btn"));
    device_row->addWidget(favorite_button_);
    device_row->addStretch();
    connect_button_ = new QPushButton(tr("Connect"), group);
    connect_button_->setFixedSize(100, 36);
    connect_button_->setProperty("class", QStringLiteral("connect-btn"));
    device_row->addWidget(connect_button_);
    QPushButton* config_button = new QPushButton(QStringLiteral("⚙"), group);
    config_button->setFixedSize(50, 36);
    config_button->setToolTip(tr("Session Configuration"));
    config_button->setProperty("class", QStringLiteral("config-btn"));
    device_row->addWidget(config_button);
    layout->addLayout(device_row);

    QHBoxLayout* user_row = new QHBoxLayout();
    user_row->setSpacing(8);
    user_name_label_ = new QLabel(tr("Username:"), group);
    user_row->addWidget(user_name_label_);
    user_name_edit_ = new QLineEdit(group);
    user_name_edit_->setPlaceholderText(tr("Enter username"));
    user_name_edit_->setFixedSize(220, 36);
    user_row->addWidget(user_name_edit_);
    user_row->addStretch();
    layout->insertLayout(1, user_row);
    user_name_label_->hide();
    user_name_edit_->hide();

    QHBoxLayout* password_row = new QHBoxLayout();
    password_row->setSpacing(8);
    password_row->addWidget(new QLabel(tr("Password:"), group));
    password_edit_ = new QLineEdit(group);
    password_edit_->setPlaceholderText(tr("Enter password"));
    password_edit_->setFixedSize(220, 36);
    password_edit_->setEchoMode(QLineEdit::Password);
    password_row->addWidget(password_edit_);
    password_eye_button_ = new QPushButton(group);
    password_eye_button_->setFixedSize(50, 36);
    password_eye_button_->setCheckable(true);
    password_eye_button_->setProperty("class", QStringLiteral("toggle-btn"));
    password_eye_button_->setText(QStringLiteral("👁"));
    password_row->addWidget(password_eye_button_);
    password_row->addStretch();
    layout->addLayout(password_row);

    session_type_index_ = sessionTypeIndex(settings_.sessionType()).value_or(0);

    connect(device_id_edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // An address (anything but digits) connects directly and needs a user name; a host ID
        // goes through the router with the one-time password.
        const bool address = !text.isEmpty() && !allDecimalDigits(text);
        user_name_label_->setVisible(address);
        user_name_edit_->setVisible(address);
    });
    connect(password_eye_button_, &QPushButton::toggled, this, [this](bool checked) {
        password_edit_->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
        password_eye_button_->setText(checked ? QStringLiteral("🙈") : QStringLiteral("👁"));
    });
    connect(favorite_button_, &QPushButton::clicked, this, &MainWindow::addCurrentToFavorites);
    connect(connect_button_, &QPushButton::clicked, this, &MainWindow::onConnect);
    connect(device_id_edit_, &QLineEdit::returnPressed, this, &MainWindow::onConnect);
    connect(config_button, &QPushButton::clicked, this, &MainWindow::onOpenSessionConfig);

    recent_list_ = new QListWidget();
    connect(recent_list_, &QListWidget::itemDoubleClicked, this, &MainWindow::loadRecentItem);
    return group;
}

QGroupBox* MainWindow::createQuickActionsGroup(QWidget* parent)
{
    QGroupBox* group = new QGroupBox(tr("Quick Actions"), parent);
    QHBoxLayout* layout = new QHBoxLayout(group);
    layout->setSpacing(10);
    layout->setContentsMargins(8, 9, 0, 0);

    struct Action
    {
        const char* icon;
        QString text;
        int index;
    };
    const Action actions[] = {
        { "📁", tr("File Manager"), 2 },
        { "🖥️", tr("Desktop View"), 1 },
        { "⌨️", tr("Remote Terminal"), 5 },
        { "💬", tr("Text Chat"), 4 },
    };
    for (const Action& action : actions)
    {
        QPushButton* button = createQuickActionButton(QString::fromUtf8(action.icon), action.text);
        button->setParent(group);
        layout->addWidget(button);
        quick_action_buttons_.append(button);
        const int index = action.index;
        connect(button, &QPushButton::clicked, this, [this, index]() {
            if (!device_id_edit_->text().isEmpty())
            {
                startSession(index);
                return;
            }
            warn(tr("Notice"), tr("Please enter device ID first"));
            device_id_edit_->setFocus();
        });
    }
    layout->addStretch();
    return group;
}

QPushButton* MainWindow::createQuickActionButton(const QString& icon, const QString& text)
{
    QPushButton* button = new QPushButton(icon + QLatin1Char('\n') + text);
    button->setProperty("class", QStringLiteral("quick-action"));
    return button;
}

void MainWindow::onOpenSessionConfig()
{
    const bool view = session_type_index_ == 1;
    const proto::peer::SessionType type =
        view ? proto::peer::SESSION_TYPE_DESKTOP_VIEW : proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
    const proto::desktop::Config config = view ? settings_.desktopViewConfig() : settings_.desktopManageConfig();

    client::DesktopConfigDialog dialog(type, config, kVideoEncodings, this);
    proto::desktop::Config changed = config;
    connect(&dialog, &client::DesktopConfigDialog::sig_configChanged, this,
            [&changed](const proto::desktop::Config& value) { changed = value; });
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (view)
        settings_.setDesktopViewConfig(changed);
    else
        settings_.setDesktopManageConfig(changed);
    settings_.save();
}

void MainWindow::loadFavoriteItem(QListWidgetItem* item)
{
    if (!item)
        return;
    device_id_edit_->setText(item->data(Qt::UserRole).toString());
    status_connection_label_->setText(tr("Loaded favorite: %1").arg(item->data(Qt::UserRole + 1).toString()));
}

void MainWindow::loadRecentItem(QListWidgetItem* item)
{
    if (!item)
        return;
    device_id_edit_->setText(item->data(Qt::UserRole).toString());
    user_name_edit_->setText(item->data(Qt::UserRole + 1).toString());
    password_edit_->setText(item->data(Qt::UserRole + 2).toString());
    status_connection_label_->setText(tr("Loaded: %1").arg(item->data(Qt::UserRole).toString()));
}

void MainWindow::onFavoritesContextMenu(const QPoint& pos)
{
    QListWidgetItem* item = favorites_list_->itemAt(pos);
    if (!item || item->data(Qt::UserRole).toString().isEmpty())
        return;
    QMenu menu(this);
    QAction* remove = menu.addAction(tr("🗑 Remove from Favorites"));
    if (menu.exec(favorites_list_->viewport()->mapToGlobal(pos)) != remove)
        return;
    settings_.removeFavorite(item->data(Qt::UserRole).toString());
    // A favourite removed is saved at once, so that quitting does not bring it back.
    settings_.save();
    refreshFavorites();
    status_connection_label_->setText(tr("Removed from favorites"));
}

// ---------------------------------------------------------------------------------------------
// Favourites and history.

void MainWindow::addCurrentToFavorites()
{
    const QString address = device_id_edit_->text().trimmed();
    if (address.isEmpty())
    {
        warn(tr("Invalid Input"), tr("Please enter an address first."));
        return;
    }
    if (settings_.isFavorite(address))
    {
        inform(tr("Info"), tr("This device is already in your favorites"));
        return;
    }
    const std::optional<QString> name =
        askText(tr("Add to Favorites"), tr("Display name for this favorite:"), address);
    if (!name || name->isEmpty())
        return;
    settings_.addFavorite(address, *name);
    // Saved at once: a favourite must not depend on a later history write to reach the file.
    settings_.save();
    refreshFavorites();
    status_connection_label_->setText(tr("Added to favorites: %1").arg(*name));
}

void MainWindow::refreshFavorites()
{
    favorites_list_->clear();
    const QJsonArray favorites = settings_.favorites();
    for (const QJsonValue& value : favorites)
    {
        const QJsonObject favorite = value.toObject();
        const QString device_id = favorite.value(QStringLiteral("device_id")).toString();
        const QString name = favorite.value(QStringLiteral("display_name")).toString();
        QListWidgetItem* item = new QListWidgetItem(tr("⭐ %1 (%2)").arg(name, device_id), favorites_list_);
        item->setData(Qt::UserRole, device_id);
        item->setData(Qt::UserRole + 1, name);
        item->setToolTip(tr("Double-click to load favorite"));
    }
    if (favorites.isEmpty())
    {
        QListWidgetItem* item =
            new QListWidgetItem(tr("No favorites yet. Click ⭐ button to add one."), favorites_list_);
        item->setForeground(QColor(0x99, 0x99, 0x99));
        item->setTextAlignment(Qt::AlignCenter);
    }
}

void MainWindow::addToHistory(const QString& address, const QString& user_name, const QString& password,
                              int session_type)
{
    QJsonArray history = settings_.connectionHistory();
    // No password is kept when it cannot be protected: the person types it again.
    const QString protected_password = base::sys::protectMachineScope(password);
    if (!password.isEmpty() && protected_password.isEmpty())
        LOG(ERROR) << "The password of the history entry is not kept: it cannot be protected";

    QJsonObject entry;
    entry.insert(QStringLiteral("address"), address);
    entry.insert(QStringLiteral("username"), user_name);
    entry.insert(QStringLiteral("password"), protected_password);
    entry.insert(QStringLiteral("session_type"), session_type);
    entry.insert(QStringLiteral("timestamp"), QDateTime::currentDateTime().toString(QLatin1String(kTimestampFormat)));

    for (qsizetype i = 0; i < history.size(); ++i)
    {
        if (history.at(i).toObject().value(QStringLiteral("address")).toString() == address)
        {
            history.removeAt(i);
            break;
        }
    }
    history.prepend(entry);
    while (history.size() > kHistorySize)
        history.removeLast();

    settings_.setConnectionHistory(history);
    settings_.save();
    refreshRecentConnections();
}

// static
QString MainWindow::relativeTimeText(const QDateTime& then, const QDateTime& now)
{
    if (!then.isValid())
        return QString();
    const int64_t seconds = then.secsTo(now);
    if (seconds <= 59)
        return tr("Just now");
    if (seconds <= 3599)
        return tr("%1 minutes ago").arg(seconds / 60);
    if (seconds <= 86399)
        return tr("%1 hours ago").arg(seconds / 3600);
    if (seconds <= 604799)
        return tr("%1 days ago").arg(seconds / 86400);
    return then.toString(QStringLiteral("yyyy-MM-dd"));
}

void MainWindow::refreshRecentConnections()
{
    recent_list_->clear();
    const QJsonArray history = settings_.connectionHistory();
    const QDateTime now = QDateTime::currentDateTime();
    for (const QJsonValue& value : history)
    {
        const QJsonObject entry = value.toObject();
        const QString address = entry.value(QStringLiteral("address")).toString();
        const QString user_name = entry.value(QStringLiteral("username")).toString();
        const QString stored_password = entry.value(QStringLiteral("password")).toString();
        const QString password = base::sys::unprotectMachineScope(stored_password).value_or(stored_password);
        const QJsonValue type_value = entry.value(QStringLiteral("session_type"));
        const int session_type = type_value.isDouble() ? type_value.toInt() : 1;
        const QString timestamp = entry.value(QStringLiteral("timestamp")).toString();

        QString icon;
        QString type_name = tr("Unknown");
        for (const SessionTypeLook& look : kSessionTypeLooks)
        {
            if (look.type == session_type)
            {
                icon = QString::fromUtf8(look.icon);
                type_name = tr(look.name);
            }
        }

        QString text;
        if (!user_name.isEmpty() && user_name != QLatin1String("admin") && !user_name.startsWith(QLatin1Char('#')))
            text = QStringLiteral("%1 %2@%3").arg(icon, user_name, address);
        else
            text = QStringLiteral("%1 %2").arg(icon, address);
        text += QStringLiteral(" • %1").arg(type_name);
        if (!timestamp.isEmpty())
        {
            const QString relative =
                relativeTimeText(QDateTime::fromString(timestamp, QLatin1String(kTimestampFormat)), now);
            if (!relative.isEmpty())
                text += QStringLiteral(" • %1").arg(relative);
        }

        QListWidgetItem* item = new QListWidgetItem(recent_list_);
        item->setSizeHint(QSize(0, 50));
        item->setData(Qt::UserRole, address);
        item->setData(Qt::UserRole + 1, user_name);
        item->setData(Qt::UserRole + 2, password);
        item->setData(Qt::UserRole + 3, session_type);

        QWidget* row = new QWidget();
        QHBoxLayout* row_layout = new QHBoxLayout(row);
        QLabel* label = new QLabel(text, row);
        label->setProperty("class", QStringLiteral("recent-conn-label"));
        row_layout->addWidget(label, 1);
        QPushButton* button = new QPushButton(tr("Connect"), row);
        button->setMinimumSize(90, 28);
        button->setProperty("class", QStringLiteral("recent-conn-btn"));
        row_layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, address, user_name, password, session_type]() {
            loadConnectionEntry(address, user_name, password, session_type);
            startSession(session_type_index_);
        });
        recent_list_->setItemWidget(item, row);
    }
}

void MainWindow::loadConnectionEntry(const QString& address, const QString& user_name, const QString& password,
                                     int session_type)
{
    device_id_edit_->setText(address);
    user_name_edit_->setText(user_name);
    password_edit_->setText(password);
    if (const std::optional<int> index = sessionTypeIndex(session_type))
        session_type_index_ = *index;
}

// ---------------------------------------------------------------------------------------------
// Session launch.

// static
std::optional<int> MainWindow::sessionTypeIndex(int session_type)
{
    for (int i = 0; i < static_cast<int>(std::size(kSessionTypes)); ++i)
    {
        if (static_cast<int>(kSessionTypes[i]) == session_type)
            return i;
    }
    return std::nullopt;
}

// static
MainWindow::Target MainWindow::classifyInput(const QString& text)
{
    Target target;
    if (allDecimalDigits(text))
    {
        target.is_host_id = true;
        target.host = text;
        target.port = kDefaultHostPort;
        return target;
    }

    if (text.startsWith(QLatin1Char('[')))
    {
        // A bracketed IPv6 literal, read as everywhere else addresses are typed.
        QString host;
        QString port;
        if (!base::HostPort::parse(text, &host, &port))
            return target;
        target.host = host;
        target.port = port.isEmpty() ? kDefaultHostPort : portFromText(port);
        return target;
    }

    const QStringList parts = text.split(QLatin1Char(':'));
    target.host = parts.first();
    target.port = parts.size() >= 2 ? portFromText(parts[1]) : kDefaultHostPort;
    return target;
}

void MainWindow::onConnect()
{
    startSession(0);
}

void MainWindow::startSession(int session_type_index)
{
    LOG(INFO) << "=== startSession() called with type index:" << session_type_index;

    QString input = device_id_edit_->text().trimmed();
    input.replace(QChar(0xFF1A), QLatin1Char(':'));
    LOG(INFO) << "Input:" << input;

    if (input.isEmpty())
    {
        warn(tr("Invalid Input"), tr("Please enter computer ID or IP address"));
        return;
    }

    const Target target = classifyInput(input);
    client::Config config;

    if (target.is_host_id)
    {
        if (!settings_.isRouterEnabled() || settings_.routerAddress().isEmpty() || settings_.routerPort() == 0)
        {
            warn(tr("Warning"),
                 tr("ID entered but server not configured. Please configure server before connecting."));
            return;
        }

        client::RouterConfig router;
        router.address = settings_.routerAddress();
        router.port = static_cast<uint16_t>(settings_.routerPort());
        router.username = settings_.routerUserName();
        router.password = settings_.routerPassword();
        config.router_config = router;

        config.password = password_edit_->text();
        if (config.password.isEmpty())
        {
            warn(tr("Warning"), tr("Please enter temporary password!"));
            return;
        }
        config.address_or_id = target.host;
        config.username = QLatin1Char('#') + target.host;
        LOG(INFO) << "=== One-time password mode === username:" << config.username;
        LOG(INFO) << "=== Client Connection Details ===";
        LOG(INFO) << "Address/ID:" << config.address_or_id;
        LOG(INFO) << "Username:" << config.username;
        LOG(INFO) << "Password:" << "***";
        LOG(INFO) << "Router Address:" << (router.address + QLatin1Char(':') + QString::number(router.port));
        LOG(INFO) << "Router Username:" << (router.username.isEmpty() ? QStringLiteral("(empty)") : router.username);
        LOG(INFO) << "Router Password:" << (router.password.isEmpty() ? "(empty)" : "***");
        LOG(INFO) << "================================";
    }
    else
    {
        if (target.host.isEmpty() || target.port == 0)
        {
            warn(tr("Warning"), tr("Invalid computer address"));
            device_id_edit_->setFocus();
            return;
        }
        config.address_or_id = target.host;
        config.port = target.port;
        config.username = user_name_edit_->text().trimmed();
        config.password = password_edit_->text();
        if (config.username.isEmpty() || config.password.isEmpty())
        {
            warn(tr("Warning"), tr("Direct connection requires username and password!"));
            return;
        }
    }

    if (session_type_index < 0 || session_type_index > 5)
        session_type_index = 0;
    const uint32_t session_type = kSessionTypes[session_type_index];
    config.session_type = session_type;
    config.display_name = settings_.displayName();

    addToHistory(input, target.is_host_id ? QString() : config.username, config.password,
                 static_cast<int>(session_type));
    LOG(INFO) << "=== After addToHistory ===";

    syncClientSettings();

    LOG(INFO) << "=== About to create SessionWindow, session_type:" << session_type;
    client::SessionWindow* window = nullptr;
    if (session_type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE ||
        session_type == proto::peer::SESSION_TYPE_DESKTOP_VIEW)
    {
        const bool manage = session_type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
        proto::desktop::Config desktop_config =
            manage ? settings_.desktopManageConfig() : settings_.desktopViewConfig();
        if (desktop_config.video_encoding() == 0)
            desktop_config = manage ? client::defaultDesktopManageConfig() : client::defaultDesktopViewConfig();

        auto* desktop_window = new client::DesktopSessionWindow(
            static_cast<proto::peer::SessionType>(session_type), desktop_config);
        connect(desktop_window, &client::DesktopSessionWindow::sig_desktopConfigChanged, this,
                [this, session_type](const proto::desktop::Config& changed) {
                    onDesktopConfigChanged(session_type, changed);
                });
        window = desktop_window;
    }
    else
    {
        window = console::createSessionWindow(session_type, proto::address_book::SessionConfig());
        if (!window)
        {
            warn(tr("Connection Failed"), tr("Unsupported session type."));
            return;
        }
    }

    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &QObject::destroyed, this, [this](QObject* object) {
        connected_windows_.removeAll(object);
        // Other session windows that are still connected keep the connected state.
        if (connected_windows_.isEmpty())
            onConnectionStatusChanged(false);
    });
    LOG(INFO) << "=== SessionWindow created, about to cast ===";
    LOG(INFO) << "=== Cast result:" << "SUCCESS";
    QObject* window_object = window;
    const QMetaObject::Connection connection = connect(
        window, &client::SessionWindow::sig_connected, this,
        [this, window_object](const QString& address_or_id) {
            LOG(INFO) << "=== RECEIVED sig_connected for address:" << address_or_id << " ===";
            if (!connected_windows_.contains(window_object))
                connected_windows_.append(window_object);
            onConnectionStatusChanged(true);
            console::AddressBookTab* address_book = address_book_page_ ? address_book_page_->addressBookTab() : nullptr;
            if (address_book)
            {
                LOG(INFO) << "Updating address book status for:" << address_or_id;
                address_book->updateComputerStatus(address_or_id, true);
            }
            else
            {
                LOG(WARNING) << "address_book_tab_ is null!";
            }
        },
        Qt::QueuedConnection);
    LOG(INFO) << "Signal connection result:" << (connection ? "SUCCESS" : "FAILED");

    const bool started = session_starter_ ? session_starter_(window, config) : window->connectToHost(config);
    if (!started)
    {
        warn(tr("Connection Failed"), tr("Unable to connect to host/server."));
        window->close();
        return;
    }

    last_connected_address_ = config.address_or_id;
    window->show();
    Q_EMIT sig_sessionStarted(window, config);
}

void MainWindow::onDesktopConfigChanged(uint32_t session_type, const proto::desktop::Config& config)
{
    LOG(INFO) << "Saving updated desktop config";
    // Each session type keeps its own configuration: a view session must not change what the next
    // manage session starts with.
    if (session_type == proto::peer::SESSION_TYPE_DESKTOP_VIEW)
        settings_.setDesktopViewConfig(config);
    else
        settings_.setDesktopManageConfig(config);
    settings_.save();
}

// ---------------------------------------------------------------------------------------------
// Service link.

uint16_t MainWindow::hostTcpPort() const
{
    return host::SystemSettings(settings_.filePath()).tcpPort();
}

void MainWindow::connectToService()
{
    if (service_connected_)
    {
        LOG(INFO) << "Already connected to service";
        return;
    }
    LOG(INFO) << "Connecting to Kelto service via TCP socket...";

    if (!service_socket_)
    {
        service_socket_ = new QTcpSocket(this);
        connect(service_socket_, &QTcpSocket::connected, this, &MainWindow::onServiceSocketConnected);
        connect(service_socket_, &QTcpSocket::disconnected, this, &MainWindow::onServiceIpcDisconnected);
        connect(service_socket_, &QTcpSocket::readyRead, this, &MainWindow::onServiceSocketReadyRead);
        connect(service_socket_, &QTcpSocket::errorOccurred, this, &MainWindow::onServiceSocketError);
    }

    const uint16_t port = hostTcpPort();
    // A host port of 65535 leaves no room for the channel's port.
    if (port == 65535)
    {
        LOG(ERROR) << "No UI control port for host port" << port;
        onServiceIpcDisconnected();
        return;
    }
    LOG(INFO) << "Connecting to UI control port" << (port + 1) << "(host port" << port << "+ 1)";
    service_socket_->abort();
    service_buffer_.clear();
    service_socket_->connectToHost(QHostAddress::LocalHost, static_cast<uint16_t>(port + 1), QIODevice::ReadWrite);

    if (!user_session_agent_)
        createUserSessionAgent();

    if (!watchdog_timer_)
    {
        watchdog_timer_ = new QTimer(this);
        connect(watchdog_timer_, &QTimer::timeout, this, &MainWindow::onWatchdog);
        watchdog_timer_->start(2000);
        reconnect_timer_ = new QTimer(this);
        reconnect_timer_->setSingleShot(true);
        connect(reconnect_timer_, &QTimer::timeout, this, &MainWindow::onReconnectTimer);
    }
}

void MainWindow::createUserSessionAgent()
{
    // The agent's pipe I/O belongs on the application's I/O thread; an application without one
    // (a plain QApplication) keeps to the control channel alone.
    QThread* io_thread = qobject_cast<base::GuiApplication*>(QCoreApplication::instance())
                             ? base::GuiApplication::ioThread()
                             : nullptr;
    if (!io_thread)
    {
        LOG(WARNING) << "No I/O thread: the window links to the service through the control channel only";
        return;
    }
    LOG(INFO) << "Creating UserSessionAgent for text chat and notifications";
    host::UserSessionAgent* agent = new host::UserSessionAgent();
    agent->moveToThread(io_thread);
    user_session_agent_ = agent;

    connect(agent, &host::UserSessionAgent::sig_textChat, this, &MainWindow::onTextChat, Qt::QueuedConnection);
    connect(agent, &host::UserSessionAgent::sig_connectConfirmationRequest, this,
            &MainWindow::onConnectConfirmationRequest, Qt::QueuedConnection);
    connect(agent, &host::UserSessionAgent::sig_statusChanged, this, &MainWindow::onStatusChanged,
            Qt::QueuedConnection);
    connect(agent, &host::UserSessionAgent::sig_clientListChanged, this, &MainWindow::onClientListChanged,
            Qt::QueuedConnection);
    connect(agent, &host::UserSessionAgent::sig_credentialsChanged, this, &MainWindow::onCredentialsChanged,
            Qt::QueuedConnection);
    connect(this, &MainWindow::sig_connectConfirmation, agent, &host::UserSessionAgent::onConnectConfirmation,
            Qt::QueuedConnection);
    connect(this, &MainWindow::sig_textChat, agent, &host::UserSessionAgent::onTextChat, Qt::QueuedConnection);
    connect(this, &MainWindow::sig_killClient, agent, &host::UserSessionAgent::onKillClient, Qt::QueuedConnection);
    connect(this, &MainWindow::sig_mouseLock, agent, &host::UserSessionAgent::onMouseLock, Qt::QueuedConnection);
    connect(this, &MainWindow::sig_keyboardLock, agent, &host::UserSessionAgent::onKeyboardLock,
            Qt::QueuedConnection);
    connect(this, &MainWindow::sig_pause, agent, &host::UserSessionAgent::onPause, Qt::QueuedConnection);

    QMetaObject::invokeMethod(agent, &host::UserSessionAgent::onConnectToService, Qt::QueuedConnection);
    LOG(INFO) << "UserSessionAgent created and connecting to UserSessionManager IPC";
}

void MainWindow::onStatusChanged(host::UserSessionAgent::Status status)
{
    LOG(INFO) << "UserSessionAgent status changed: " << status;
    agent_connected_ = status == host::UserSessionAgent::CONNECTED_TO_SERVICE;
}

void MainWindow::onClientListChanged(const host::UserSessionAgent::ClientList& clients)
{
    const qsizetype count = clients.size();
    LOG(INFO) << "UserSessionAgent client list changed, count: " << count;
    for (const host::UserSessionAgent::Client& client : clients)
    {
        LOG(INFO) << "Client: id=" << client.id << " name=" << client.computer_name
                  << " type=" << client.session_type;
    }
    status_connections_label_->setText(tr("Connections: %1").arg(count));
    panel_connections_label_->setText(QString::number(count));

    if (count > 0 && !notifier_window_)
    {
        LOG(INFO) << "Creating NotifierWindow";
        host::NotifierWindow* notifier = new host::NotifierWindow();
        connect(notifier, &host::NotifierWindow::sig_killSession, this, &MainWindow::onKillSession);
        connect(notifier, &host::NotifierWindow::sig_lockMouse, this, &MainWindow::sig_mouseLock);
        connect(notifier, &host::NotifierWindow::sig_lockKeyboard, this, &MainWindow::sig_keyboardLock);
        connect(notifier, &host::NotifierWindow::sig_pause, this, &MainWindow::sig_pause);
        // The in-process host has no queued signal path: its agent is called directly.
        connect(notifier, &host::NotifierWindow::sig_lockMouse, this, [this](bool enable) {
            if (!user_session_agent_ && local_agent_)
                local_agent_->onMouseLock(enable);
        });
        connect(notifier, &host::NotifierWindow::sig_lockKeyboard, this, [this](bool enable) {
            if (!user_session_agent_ && local_agent_)
                local_agent_->onKeyboardLock(enable);
        });
        connect(notifier, &host::NotifierWindow::sig_pause, this, [this](bool enable) {
            if (!user_session_agent_ && local_agent_)
                local_agent_->onPause(enable);
        });
        notifier->setAttribute(Qt::WA_DeleteOnClose);
        notifier_window_ = notifier;
        notifier->show();
    }
    if (notifier_window_ && count > 0)
        notifier_window_->onClientListChanged(clients);

    bool has_text_chat = false;
    for (const host::UserSessionAgent::Client& client : clients)
    {
        if (client.session_type != proto::peer::SESSION_TYPE_TEXT_CHAT)
            continue;
        has_text_chat = true;
        if (text_chat_widget_ || text_chat_user_closed_)
            continue;

        LOG(INFO) << "Creating TextChatWidget";
        common::TextChatWidget* chat = new common::TextChatWidget();
        text_chat_widget_ = chat;
        connect(chat, &common::TextChatWidget::sig_sendMessage, this,
                [this](const proto::text_chat::Message& message) {
            proto::text_chat::TextChat text_chat;
            *text_chat.mutable_chat_message() = message;
            sendTextChat(text_chat);
        });
        connect(chat, &common::TextChatWidget::sig_sendStatus, this,
                [this](const proto::text_chat::Status& status) {
            proto::text_chat::TextChat text_chat;
            *text_chat.mutable_chat_status() = status;
            sendTextChat(text_chat);
        });
        connect(chat, &QObject::destroyed, this, [this]() {
            LOG(INFO) << "TextChatWidget destroyed, clearing pointer";
            text_chat_widget_ = nullptr;
        });
        chat->setAttribute(Qt::WA_DeleteOnClose);
        chat->installEventFilter(this);
        LOG(INFO) << "Showing TextChatWidget";
        chat->show();
    }

    if (!has_text_chat)
    {
        if (text_chat_widget_)
        {
            LOG(INFO) << "Closing text chat widget (no TEXT_CHAT clients)";
            common::TextChatWidget* chat = text_chat_widget_;
            // Closing by the program is not the person closing it.
            chat->removeEventFilter(this);
            chat->close();
            chat->deleteLater();
            text_chat_widget_ = nullptr;
        }
        if (text_chat_user_closed_)
        {
            text_chat_user_closed_ = false;
            LOG(INFO) << "Reset text_chat_user_closed_ flag (no TEXT_CHAT clients)";
        }
    }

    if (count == 0 && notifier_window_)
    {
        LOG(INFO) << "Closing NotifierWindow (no clients)";
        host::NotifierWindow* notifier = notifier_window_;
        notifier->disconnect(this);
        notifier->closeNotifier();
        if (notifier_window_)
            notifier->deleteLater();
        notifier_window_ = nullptr;
    }
}

void MainWindow::onCredentialsChanged(const proto::internal::Credentials& credentials)
{
    LOG(INFO) << "Credentials changed, host_id: " << credentials.host_id();
    LOG(INFO) << "=== onCredentialsChanged: Updating password UI ===";
    updatePasswordModeLabel();
    if (credentials.host_id() != 0)
    {
        const QString id = QString::number(credentials.host_id());
        setHostId(id);
        local_id_label_->setText(id);
    }
    setLocalPassword(QString::fromStdString(credentials.password()));
}

void MainWindow::onTextChat(const proto::text_chat::TextChat& text_chat)
{
    LOG(INFO) << "Text chat message received";
    if (!text_chat_widget_)
        return;
    if (text_chat.has_chat_message())
        text_chat_widget_->readMessage(text_chat.chat_message());
    else if (text_chat.has_chat_status())
        text_chat_widget_->readStatus(text_chat.chat_status());
}

void MainWindow::sendTextChat(const proto::text_chat::TextChat& text_chat)
{
    if (user_session_agent_)
        Q_EMIT sig_textChat(text_chat);
    else if (local_agent_)
        local_agent_->onTextChat(text_chat);
}

void MainWindow::onKillSession(uint32_t session_id)
{
    LOG(INFO) << "Kill session request: " << session_id;
    if (user_session_agent_)
        Q_EMIT sig_killClient(session_id);
    else if (local_agent_)
        local_agent_->onKillClient(session_id);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the chat window also sends events while it is being destroyed, when it
    // may no longer be looked at as a chat window.
    if (event->type() == QEvent::Close && text_chat_widget_ && watched == text_chat_widget_.data())
    {
        LOG(INFO) << "User closed text chat window";
        text_chat_user_closed_ = true;

        proto::text_chat::TextChat text_chat;
        proto::text_chat::Status* status = text_chat.mutable_chat_status();
        status->set_code(proto::text_chat::Status::CODE_STOPPED);
        status->set_timestamp(QDateTime::currentSecsSinceEpoch());
        status->set_source("Host");
        sendTextChat(text_chat);

        if (notifier_window_)
        {
            const QList<uint32_t> ids =
                notifier_window_->sessionIdsByType(proto::peer::SESSION_TYPE_TEXT_CHAT);
            for (uint32_t id : ids)
            {
                LOG(INFO) << "Killing TEXT_CHAT session:" << id;
                onKillSession(id);
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

namespace {

// Whether this process may capture the screen and inject input for every user: root, or a
// member of the groups that administer the machine.
bool isUserInAdminGroup()
{
    if (::geteuid() == 0)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int filled = ::getgroups(count, groups.data());
    for (int i = 0; i < filled; ++i)
    {
        const struct group* entry = ::getgrgid(groups[static_cast<size_t>(i)]);
        if (!entry || !entry->gr_name)
            continue;
        const QByteArray name(entry->gr_name);
        if (name == "sudo" || name == "wheel" || name == "admin")
            return true;
    }
    return false;
}

} // namespace

void MainWindow::onServiceToggle()
{
    if (host_server_)
    {
        LOG(INFO) << "Stopping host service";
        stopLocalHost();
        QCoreApplication::processEvents();
        status_service_label_->setText(tr("Service: Stopped"));
        LOG(INFO) << "Host service stopped successfully";
        return;
    }

    LOG(INFO) << "Starting host service";
    if (!isUserInAdminGroup())
    {
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, tr("Administrator Privileges Required"),
            tr("The host service requires administrator privileges to capture the screen and input.") +
                QStringLiteral("\n\n") + tr("Do you want to restart the application as Administrator?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes &&
            QProcess::startDetached(QStringLiteral("pkexec"), { QCoreApplication::applicationFilePath() }))
        {
            QCoreApplication::quit();
            return;
        }
        if (answer == QMessageBox::Yes)
            LOG(WARNING) << "ShellExecuteExW failed";
    }

    try
    {
        startLocalHost();
        status_service_label_->setText(tr("Service: Running"));
        LOG(INFO) << "Host service started successfully";
    }
    catch (const std::exception& error)
    {
        LOG(ERROR) << "Failed to start host service: " << error.what();
        critical(tr("Error"), tr("Failed to start host service: %1").arg(QString::fromLocal8Bit(error.what())));
        if (host_server_)
            delete host_server_.data();
        host_server_ = nullptr;
    }
}

void MainWindow::startLocalHost()
{
    {
        const QJsonObject& tree = settings_.tree();
        auto value = [&tree](const char* path) {
            QJsonValue current = tree;
            for (const QString& key : QString::fromLatin1(path).split(QLatin1Char('.')))
                current = current.toObject().value(key);
            return current;
        };
        auto integer = [&value](const char* path, int fallback) {
            const QJsonValue current = value(path);
            return current.isDouble() ? current.toInt() : fallback;
        };
        auto boolean = [&value](const char* path, bool fallback) {
            const QJsonValue current = value(path);
            return current.isBool() ? current.toBool() : fallback;
        };
        host::SystemSettings system_settings(settings_.filePath());
        system_settings.setRouterEnabled(settings_.isRouterEnabled());
        system_settings.setRouterAddress(settings_.routerAddress());
        system_settings.setRouterPort(static_cast<uint16_t>(settings_.routerPort()));
        system_settings.setRouterPublicKey(settings_.routerPublicKey());
        system_settings.setOneTimePasswordEnabled(boolean("host.security.one_time_password.enabled", true));
        system_settings.setOneTimePasswordLength(settings_.oneTimePasswordLength());
        system_settings.setOneTimePasswordCharacters(static_cast<uint32_t>(settings_.oneTimePasswordCharacters()));
        system_settings.setOneTimePasswordExpire(std::chrono::milliseconds(settings_.oneTimePasswordExpire()));
        system_settings.setConnectConfirmationEnabled(boolean("host.security.connect_confirmation.enabled", false));
        system_settings.setConnectConfirmationNoUserAction(
            integer("host.security.connect_confirmation.no_user_action", 0));
        if (!system_settings.save())
            LOG(WARNING) << "Unable to store the host's settings before the start";
    }

    host::Server* server = new host::Server(this);
    host_server_ = server;
    connect(server, &host::Server::sig_routerStateChanged, this, &MainWindow::onHostRouterStateChanged);

    host::LocalUserSessionAgent* agent = new host::LocalUserSessionAgent(server, this);
    local_agent_ = agent;

    connect(server, &host::Server::sig_credentialsUpdated, server,
            [this](base::HostId host_id, const QString& password) {
        LOG(INFO) << "=== sig_credentialsUpdated ===" << "host_id:" << host_id;
        if (local_agent_)
            local_agent_->sendCredentials(host_id, password);
        else
            LOG(ERROR) << "ERROR: local_agent is nullptr!";
    }, Qt::DirectConnection);

    connect(agent, &host::LocalUserSessionAgent::sig_statusChanged, this, &MainWindow::onStatusChanged);
    // Queued like the pipe agent's: a kill request from the notifier or the chat window gets
    // its new list after the request's own handler has returned.
    connect(agent, &host::LocalUserSessionAgent::sig_clientListChanged, this, &MainWindow::onClientListChanged,
            Qt::QueuedConnection);
    connect(agent, &host::LocalUserSessionAgent::sig_credentialsChanged, this, &MainWindow::onCredentialsChanged);
    connect(agent, &host::LocalUserSessionAgent::sig_textChat, this, &MainWindow::onTextChat);
    // A connection that needs the person's consent waits for the same dialog as one from the
    // service; the answer goes back to this host.
    connect(agent, &host::LocalUserSessionAgent::sig_connectConfirmationRequest, this,
            [this](const proto::internal::ConnectConfirmationRequest& request) {
        if (!local_confirmation_ids_.contains(request.id()))
            local_confirmation_ids_.append(request.id());
        while (local_confirmation_ids_.size() > kAnsweredIdsKept)
            local_confirmation_ids_.removeFirst();
        onConnectConfirmationRequest(request);
    });

    if (!local_host_listen_interface_.isEmpty())
        server->setListenInterfaceForTesting(local_host_listen_interface_);
    server->start();

    const uint32_t sessions = static_cast<uint32_t>(settings_.oneTimeSessions());
    LOG(INFO) << "Setting one-time sessions from all-in-one settings:" << sessions;
    QMetaObject::invokeMethod(server, [server, sessions]() { server->onChangeOneTimeSessions(sessions); },
                              Qt::QueuedConnection);

    agent->onConnectToService();

    if (const std::optional<uint32_t> session_id = base::sys::currentSessionId())
        server->setSessionEvent(base::SessionStatus::SESSION_LOGON, *session_id);
    else
        LOG(ERROR) << "Failed to get current session ID: " << errno;
}

void MainWindow::stopLocalHost()
{
    local_confirmation_ids_.clear();
    if (local_agent_)
        delete local_agent_.data();
    local_agent_ = nullptr;
    if (host_server_)
        delete host_server_.data();
    host_server_ = nullptr;
}

void MainWindow::onServiceSocketConnected()
{
    // Anyone may listen on a loopback port while the service is down: only the service's own
    // process is trusted with the host's status, its password and the confirmations.
    if (!service_peer_check_ ||
        !service_peer_check_(service_socket_->localPort(), service_socket_->peerPort()))
    {
        LOG(ERROR) << "The UI control port is held by a process other than the service; link refused";
        service_socket_->disconnect(this);
        service_socket_->abort();
        connect(service_socket_, &QTcpSocket::connected, this, &MainWindow::onServiceSocketConnected);
        connect(service_socket_, &QTcpSocket::disconnected, this, &MainWindow::onServiceIpcDisconnected);
        connect(service_socket_, &QTcpSocket::readyRead, this, &MainWindow::onServiceSocketReadyRead);
        connect(service_socket_, &QTcpSocket::errorOccurred, this, &MainWindow::onServiceSocketError);
        service_buffer_.clear();
        onServiceIpcDisconnected();
        return;
    }

    LOG(INFO) << "TCP socket connected to service";
    service_connected_ = true;
    reconnect_attempts_ = 0;
    if (reconnect_timer_ && reconnect_timer_->isActive())
        reconnect_timer_->stop();
    sendServiceCommand(all_in_one::UiControlCommand::GET_STATUS);
}

void MainWindow::onServiceSocketReadyRead()
{
    // Nothing is read before the peer has been checked.
    if (!service_connected_)
        return;
    service_buffer_.append(service_socket_->readAll());
    QByteArray payload;
    while (all_in_one::takeResponseFrame(&service_buffer_, &payload) == all_in_one::FrameResult::FRAME)
    {
        onServiceIpcMessageReceived(payload);
        // A handler may have dropped the link.
        if (!service_connected_)
            return;
    }
}

void MainWindow::onServiceSocketError()
{
    LOG(ERROR) << "TCP socket error:" << service_socket_->errorString();
    if (service_connected_)
        return;
    LOG(INFO) << "Connection failed, scheduling reconnection...";
    onServiceIpcDisconnected();
}

void MainWindow::onWatchdog()
{
    if (!service_connected_)
        return;
    LOG(INFO) << "Watchdog: Requesting status update...";
    sendServiceCommand(all_in_one::UiControlCommand::GET_STATUS);
}

QByteArray MainWindow::commandFrame(int type, const proto::internal::ConnectConfirmation* confirmation) const
{
    all_in_one::UiControlCommand command;
    command.type = type;
    if (confirmation)
        command.confirmation = *confirmation;
    return all_in_one::frameCommand(command.serialize());
}

void MainWindow::sendServiceCommand(int type)
{
    if (!service_socket_ || service_socket_->state() != QAbstractSocket::ConnectedState || !service_connected_)
    {
        LOG(WARNING) << "Cannot send command: not connected to service";
        return;
    }
    const QByteArray frame = commandFrame(type, nullptr);
    LOG(INFO) << "Sending command" << type << "message size:" << frame.size() << "bytes";
    const qint64 written = service_socket_->write(frame);
    LOG(INFO) << "Wrote" << written << "bytes to socket";
    const bool flushed = service_socket_->flush();
    LOG(INFO) << "Flush result:" << flushed;
    LOG(INFO) << "Sent command to service:" << type;

    if (type == all_in_one::UiControlCommand::GET_STATUS && watchdog_timer_)
        watchdog_timer_->start(5000);
}

void MainWindow::onReconnectTimer()
{
    LOG(INFO) << "Reconnect timer triggered, attempting to reconnect...";
    connectToService();
}

void MainWindow::onServiceIpcDisconnected()
{
    LOG(WARNING) << "Disconnected from Kelto service";
    host_status_ = 0;
    proto::internal::RouterState disabled;
    disabled.set_state(proto::internal::RouterState::DISABLED);
    onHostRouterStateChanged(disabled);
    onRouterServiceStatusChanged(false);
    setHostId(QString());
    setLocalPassword(QString());
    setRemoteControlState(false);
    status_service_label_->setText(tr("Service Stopped"));
    service_connected_ = false;

    if (!reconnect_timer_)
        return;
    if (reconnect_timer_->isActive())
        return;
    if (reconnect_attempts_ < kMaxReconnectAttempts)
    {
        const int last = static_cast<int>(std::size(kReconnectDelaysMs)) - 1;
        const int delay = kReconnectDelaysMs[std::min(reconnect_attempts_, last)];
        ++reconnect_attempts_;
        LOG(INFO) << "Scheduling reconnection attempt " << reconnect_attempts_ << " in " << delay / 1000
                  << " seconds";
        reconnect_timer_->start(delay);
    }
    else
    {
        LOG(WARNING) << "Max retry count reached (" << reconnect_attempts_
                     << "), stopping reconnection attempts";
    }
}

void MainWindow::setLocalPassword(const QString& password)
{
    local_password_label_->setText(password);
    local_password_caption_->setVisible(!password.isEmpty());
    local_password_label_->setVisible(!password.isEmpty());
    if (settingsPasswordEdit_)
        settingsPasswordEdit_->setText(password);
}

void MainWindow::setHostId(const QString& text)
{
    if (settings_host_id_edit_)
        settings_host_id_edit_->setText(text);
}

void MainWindow::onServiceIpcMessageReceived(const QByteArray& data)
{
    using Response = all_in_one::UiControlResponse;
    const Response response = Response::deserialize(data);
    LOG(INFO) << "Received service response: " << response.type << " status: " << response.status
              << " router_state.state: " << response.router_state.state() << " router_state.IsInitialized: " << true;
    host_status_ = response.status;
    const bool router_running = response.router_server_state == 2;

    switch (response.type)
    {
        case Response::HOST_STARTED:
            LOG(INFO) << "Host server started in service";
            setRemoteControlState(true);
            if (response.router_state.state() != proto::internal::RouterState::UNKNOWN)
                onHostRouterStateChanged(response.router_state);
            onRouterServiceStatusChanged(router_running);
            if (user_session_agent_)
            {
                LOG(INFO) << "Host started, triggering UserSessionAgent reconnection";
                QMetaObject::invokeMethod(user_session_agent_.data(), &host::UserSessionAgent::onConnectToService,
                                          Qt::QueuedConnection);
            }
            break;

        case Response::HOST_STOPPED:
        {
            LOG(INFO) << "Host server stopped in service";
            setRemoteControlState(false);
            proto::internal::RouterState disabled;
            disabled.set_state(proto::internal::RouterState::DISABLED);
            onHostRouterStateChanged(disabled);
            onRouterServiceStatusChanged(router_running);
            setHostId(QString());
            setLocalPassword(QString());
            break;
        }

        case Response::HOST_STATUS:
        {
            LOG(INFO) << "Host status: " << response.status;
            const bool running = response.status == 1 || response.status == 2 || response.status > 4;
            onHostServiceStatusChanged(running);
            setRemoteControlState(running);
            onHostRouterStateChanged(response.router_state);
            onRouterServiceStatusChanged(router_running);
            if (running && user_session_agent_)
            {
                LOG(INFO) << "Host is running, triggering UserSessionAgent check/reconnection";
                QMetaObject::invokeMethod(user_session_agent_.data(), &host::UserSessionAgent::onConnectToService,
                                          Qt::QueuedConnection);
            }
            const QString id = response.host_id != 0 ? QString::number(response.host_id) : QString();
            setHostId(id);
            local_id_label_->setText(id);
            if (!response.password.isNull())
                setLocalPassword(running ? response.password : QString());
            break;
        }

        case Response::CREDENTIALS:
        {
            LOG(INFO) << "Credentials updated - Host ID: " << response.host_id;
            const QString id = QString::number(response.host_id);
            setHostId(id);
            local_id_label_->setText(id);
            status_service_label_->setText(tr("Host ID: %1").arg(response.host_id));
            if (!response.password.isNull())
                setLocalPassword(response.password);
            break;
        }

        case Response::ROUTER_STATE:
            LOG(INFO) << "Router state update: " << response.router_state.state();
            onHostRouterStateChanged(response.router_state);
            break;

        case Response::CONNECT_CONFIRMATION_REQUEST:
            LOG(INFO) << "Received connection confirmation request from service";
            onConnectConfirmationRequest(response.confirmation_request);
            break;

        case Response::SERVICE_ERROR:
            LOG(ERROR) << "Service error: " << response.error_message;
            critical(tr("Service Error"), tr("Service error: %1").arg(response.error_message));
            break;

        case Response::ROUTER_STARTED:
            LOG(INFO) << "Router server started in service";
            onRouterServiceStatusChanged(true);
            break;

        case Response::ROUTER_STOPPED:
            LOG(INFO) << "Router server stopped in service";
            onRouterServiceStatusChanged(false);
            break;

        default:
            LOG(WARNING) << "Unknown service response: " << response.type;
            break;
    }
}

void MainWindow::onConnectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request)
{
    const uint32_t id = request.id();
    LOG(INFO) << "=== onConnectConfirmationRequest === id: " << id;
    LOG(INFO) << "=== Connection confirmation requested ===" << "id:" << id
              << "computer:" << QString::fromStdString(request.computer_name())
              << "user:" << QString::fromStdString(request.user_name());

    // The same request may come from the service link and from the host's pipe agent: one
    // dialog and one answer for it.
    if (QDialog* open = confirm_dialogs_.value(id))
    {
        LOG(INFO) << "A dialog for this request is already open";
        open->raise();
        open->activateWindow();
        return;
    }
    if (answered_ids_.contains(id))
    {
        LOG(INFO) << "This request has been answered already";
        return;
    }
    if (!confirm_dialog_factory_)
        return;

    QDialog* dialog = confirm_dialog_factory_(request, this);
    if (!dialog)
        return;
    confirm_dialogs_.insert(id, dialog);
    connect(dialog, &QDialog::finished, this, [this, id, dialog](int result) {
        const bool accept = result == QDialog::Accepted;
        LOG(INFO) << "[ACTION] User" << (accept ? "ACCEPT" : "REJECT") << "connection request";
        LOG(INFO) << "User" << (accept ? "accepted" : "rejected") << "connection for client id:" << id;
        confirm_dialogs_.remove(id);
        answered_ids_.append(id);
        while (answered_ids_.size() > kAnsweredIdsKept)
            answered_ids_.removeFirst();
        onConnectConfirmation(id, accept);
        dialog->deleteLater();
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    LOG(INFO) << "ConnectConfirmDialog shown (non-modal)";
}

void MainWindow::onConnectConfirmation(uint32_t id, bool accept)
{
    LOG(INFO) << "=== onConnectConfirmation === id: " << id << " accept: " << accept;
    if (local_agent_ && local_confirmation_ids_.removeOne(id))
    {
        LOG(INFO) << "Sending connection confirmation to the in-process host";
        local_agent_->onConnectConfirmation(id, accept);
        return;
    }
    // An agent whose link is down would drop the answer: the control channel carries it then.
    if (user_session_agent_ && agent_connected_)
    {
        LOG(INFO) << "Sending connection confirmation via UserSessionAgent";
        Q_EMIT sig_connectConfirmation(id, accept);
        return;
    }

    proto::internal::ConnectConfirmation confirmation;
    confirmation.set_id(id);
    confirmation.set_accept_connection(accept);
    const QByteArray frame = commandFrame(all_in_one::UiControlCommand::CONNECT_CONFIRMATION_RESPONSE, &confirmation);
    LOG(INFO) << "Sending CONNECT_CONFIRMATION_RESPONSE via TCP socket (id: " << id << ")";
    if (!service_socket_ || service_socket_->state() != QAbstractSocket::ConnectedState || !service_connected_)
    {
        LOG(ERROR) << "Cannot send confirmation: TCP socket not connected";
        return;
    }
    service_socket_->write(frame);
    service_socket_->flush();
}

void MainWindow::onRemoteControlToggle(bool enabled)
{
    LOG(INFO) << "=== onRemoteControlToggle === " << enabled;
    // The switch decides whether the host runs, nothing else: the router, the passwords and the
    // confirmation policy in the file are the person's and stay as they are.
    host::SystemSettings system_settings(settings_.filePath());
    system_settings.setHostEnabled(enabled);
    // Stored before the service is asked, so the host it starts reads the new state.
    if (!system_settings.save())
    {
        warn(tr("Warning"),
             tr("The configuration can not be written. Make sure that you have sufficient rights to write."));
    }

    if (enabled)
    {
        LOG(INFO) << "Enabling remote control via service...";
        if (!service_connected_)
            connectToService();
        sendServiceCommand(all_in_one::UiControlCommand::START_HOST);
        LOG(INFO) << "START_HOST command sent to service";
    }
    else
    {
        LOG(INFO) << "Disabling remote control via service...";
        if (service_connected_)
        {
            sendServiceCommand(all_in_one::UiControlCommand::STOP_HOST);
            LOG(INFO) << "STOP_HOST command sent to service";
        }
        else
        {
            LOG(WARNING) << "Not connected to service, cannot stop host";
        }
        setHostId(QString());
    }
}

void MainWindow::onRouterManagement()
{
    LOG(INFO) << "[ACTION] Router management";
    client::RouterConfig router_config;
    router_config.address = settings_.routerAddress();
    router_config.port = static_cast<uint16_t>(settings_.routerPort());
    router_config.username = settings_.routerUserName();
    router_config.password = settings_.routerPassword();
    if (router_config.address.isEmpty() || router_config.port == 0)
    {
        warn(tr("Warning"), tr("Please configure server before connecting."));
        return;
    }
    client::openRouterManager(router_config);
}


void MainWindow::updatePasswordModeLabel()
{
    if (!passwordModeLabel_)
        return;
    switch (settings_.passwordMode())
    {
        case 0:
            passwordModeLabel_->setText(tr("Temporary Password"));
            passwordModeLabel_->setStyleSheet(QStringLiteral("font-size: 13px; color: #28a745; font-weight: bold;"));
            break;
        case 1:
            passwordModeLabel_->setText(tr("Fixed Password"));
            passwordModeLabel_->setStyleSheet(QStringLiteral("font-size: 13px; color: #0078d4; font-weight: bold;"));
            break;
        default:
            passwordModeLabel_->setText(tr("Unknown"));
            passwordModeLabel_->setStyleSheet(QStringLiteral("font-size: 13px; color: #666; font-weight: bold;"));
            break;
    }
}

void MainWindow::onPasswordModeMenuTriggered(QAction* action)
{
    if (!action)
        return;
    const int mode = action->data().toInt();
    previous_password_mode_ = password_mode_;
    password_mode_ = mode;
    if (passwordModeButton_)
        passwordModeButton_->setText(action->text());

    settings_.setPasswordMode(mode);
    settings_.save();

    host::SystemSettings system_settings(settings_.filePath());
    system_settings.setPasswordMode(mode);
    system_settings.save();

    if (mode == 1)
    {
        try
        {
            const base::HostId host_id = host::HostStorage().hostId();
            if (host_id == 0)
            {
                LOG(INFO) << "Invalid host ID, cannot check for fixed password user";
            }
            else
            {
                const QString name = QLatin1Char('#') + QString::number(host_id);
                const base::User user = system_settings.userList()->find(name);
                if (user.isValid())
                {
                    LOG(INFO) << "Fixed password user" << name << "found in config";
                }
                else
                {
                    LOG(INFO) << "Fixed password user" << name << "not found, prompting setup";
                    promptForFixedPassword(host_id);
                }
            }
        }
        catch (const std::exception& error)
        {
            LOG(ERROR) << "Failed to check for fixed password user: " << error.what();
        }
    }

    // The page's list shows the stored mode, or its next Save would write the old one back.
    if (auth_mode_list_)
    {
        const QSignalBlocker blocker(auth_mode_list_.data());
        unshown_values_.removeAll(auth_mode_list_.data());
        if (!showItem(auth_mode_list_, settings_.passwordMode()))
            unshown_values_.append(auth_mode_list_.data());
    }

    if (remotePasswordEdit_)
    {
        if (mode == 1)
        {
            remotePasswordEdit_->setPlaceholderText(tr("Fixed password set"));
        }
        else
        {
            remotePasswordEdit_->setPlaceholderText(tr("Generating..."));
            onRefreshPassword();
        }
    }
    LOG(INFO) << "Password mode changed to:" << mode << action->text();
}

void MainWindow::promptForFixedPassword(base::HostId host_id)
{
    LOG(INFO) << "=== promptForFixedPassword called for host_id:" << host_id << "===";
    const QString name = QLatin1Char('#') + QString::number(host_id);
    const int previous_mode = previous_password_mode_;
    LOG(INFO) << "Saving previous password mode:" << previous_mode;

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("fixedPasswordDialog"));
    dialog.setWindowTitle(tr("Set Fixed Password"));
    dialog.setMinimumWidth(400);
    QVBoxLayout* layout = new QVBoxLayout(&dialog);
    QLabel* info = new QLabel(
        tr("Fixed password mode requires a secure password.\n\nPassword requirements:\n"
           "• At least 8 characters\n• Contains uppercase letters (A-Z)\n"
           "• Contains lowercase letters (a-z)\n• Contains numbers (0-9)\n"
           "• Contains special characters (e.g. @#$%)"),
        &dialog);
    info->setWordWrap(true);
    layout->addWidget(info);
    layout->addWidget(new QLabel(tr("Enter password:"), &dialog));
    QLineEdit* password_edit = new QLineEdit(&dialog);
    password_edit->setObjectName(QStringLiteral("passwordEdit"));
    password_edit->setEchoMode(QLineEdit::Password);
    password_edit->setPlaceholderText(tr("Example: KoLute@905"));
    layout->addWidget(password_edit);
    layout->addWidget(new QLabel(tr("Confirm password:"), &dialog));
    QLineEdit* confirm_edit = new QLineEdit(&dialog);
    confirm_edit->setObjectName(QStringLiteral("confirmEdit"));
    confirm_edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(confirm_edit);
    QCheckBox* show_box = new QCheckBox(tr("Show password"), &dialog);
    show_box->setObjectName(QStringLiteral("showPasswordBox"));
    layout->addWidget(show_box);
    QLabel* strength_label = new QLabel(&dialog);
    strength_label->setObjectName(QStringLiteral("strengthLabel"));
    strength_label->setStyleSheet(QStringLiteral("color: gray; font-size: 12px;"));
    layout->addWidget(strength_label);
    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->addStretch();
    QPushButton* ok_button = new QPushButton(tr("OK"), &dialog);
    ok_button->setObjectName(QStringLiteral("okButton"));
    QPushButton* cancel_button = new QPushButton(tr("Cancel"), &dialog);
    cancel_button->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    connect(show_box, &QCheckBox::toggled, &dialog, [password_edit, confirm_edit](bool checked) {
        const QLineEdit::EchoMode echo = checked ? QLineEdit::Normal : QLineEdit::Password;
        password_edit->setEchoMode(echo);
        confirm_edit->setEchoMode(echo);
    });
    connect(password_edit, &QLineEdit::textChanged, &dialog, [strength_label](const QString& text) {
        if (text.isEmpty())
        {
            strength_label->clear();
            strength_label->setStyleSheet(QStringLiteral("color: gray; font-size: 12px;"));
            return;
        }
        QString reason;
        if (checkPasswordStrength(text, reason))
        {
            strength_label->setText(tr("✓ Password strength: Strong"));
            strength_label->setStyleSheet(QStringLiteral("color: green; font-size: 12px;"));
        }
        else
        {
            strength_label->setText(QStringLiteral("✗ ") + reason);
            strength_label->setStyleSheet(QStringLiteral("color: red; font-size: 12px;"));
        }
    });
    connect(ok_button, &QPushButton::clicked, &dialog, [this, &dialog, password_edit, confirm_edit]() {
        QString reason;
        if (!checkPasswordStrength(password_edit->text(), reason))
        {
            warnIn(&dialog, tr("Insufficient Password Strength"), reason);
            return;
        }
        if (password_edit->text() != confirm_edit->text())
        {
            warnIn(&dialog, tr("Passwords Do Not Match"),
                   tr("The passwords entered twice are inconsistent, please re-enter."));
            return;
        }
        dialog.accept();
    });
    connect(cancel_button, &QPushButton::clicked, &dialog, &QDialog::reject);

    if (dialog.exec() != QDialog::Accepted)
    {
        LOG(INFO) << "Password setup cancelled by user";
        informIn(this, tr("Cancelled"),
                 tr("Fixed password setup cancelled.\n\nWill revert to previous password mode."));
        LOG(INFO) << "Reverting to previous password mode:" << previous_mode;
        password_mode_ = previous_mode;
        settings_.setPasswordMode(previous_mode);
        settings_.save();
        host::SystemSettings system_settings(settings_.filePath());
        system_settings.setPasswordMode(previous_mode);
        system_settings.save();
        if (host_server_)
            host_server_->setPasswordMode(previous_mode);
        if (passwordModeButton_)
            passwordModeButton_->setText(passwordModeButtonText(previous_mode));
        return;
    }

    const QString password = password_edit->text();
    LOG(INFO) << "Password accepted, creating user:" << name;
    base::User account = base::User::create(name, password);
    account.sessions = 127;
    account.flags = base::User::FLAG_ENABLED;
    if (!account.isValid())
    {
        LOG(ERROR) << "Failed to create valid user";
        critical(tr("Error"), tr("Failed to create user, please try again."));
        return;
    }

    host::SystemSettings system_settings(settings_.filePath());
    system_settings.reload();
    const int32_t stored_mode = system_settings.passwordMode();
    LOG(INFO) << "Current password_mode from config:" << stored_mode;

    const std::unique_ptr<base::UserList> old_list = system_settings.userList();
    QList<base::User> accounts;
    for (const base::User& user : old_list->list())
    {
        if (user.name == name)
        {
            LOG(INFO) << "Replacing existing user:" << user.name;
            continue;
        }
        accounts.append(user);
    }
    accounts.append(account);
    LOG(INFO) << "Added fixed password user:" << name;

    LOG(INFO) << "=== Creating new UserList ===";
    std::unique_ptr<base::UserList> new_list = base::UserList::createEmpty();
    new_list->setSeedKey(old_list->seedKey());
    LOG(INFO) << "=== Adding users to new list ===";
    LOG(INFO) << "Total users to add:" << accounts.size();
    for (const base::User& user : accounts)
    {
        LOG(INFO) << "Adding user:" << user.name << "sessions:" << user.sessions << "flags:" << user.flags;
        new_list->add(user);
    }
    LOG(INFO) << "=== Calling setUserList ===";
    system_settings.setUserList(*new_list);
    LOG(INFO) << "=== Restoring password_mode to:" << stored_mode;
    system_settings.setPasswordMode(stored_mode);
    LOG(INFO) << "=== Calling sync ===";
    system_settings.save();
    LOG(INFO) << "=== Sync completed ===";
    LOG(INFO) << "Config file path:" << system_settings.filePath();

    LOG(INFO) << "=== Verifying user was saved ===";
    system_settings.reload();
    const base::User saved = system_settings.userList()->find(name);
    if (saved.isValid())
    {
        LOG(INFO) << "✓ VERIFIED: User" << name << "successfully saved to config";
        LOG(INFO) << "  User sessions:" << saved.sessions;
        LOG(INFO) << "  User flags:" << saved.flags;
        LOG(INFO) << "  User salt length:" << saved.salt.size();
        LOG(INFO) << "  User verifier length:" << saved.verifier.size();
        informIn(this, tr("Success"), tr("Fixed password set successfully!"));
        LOG(INFO) << "Fixed password setup complete";
    }
    else
    {
        LOG(ERROR) << "✗ ERROR: User" << name << "NOT found after save!";
        critical(tr("Error"), tr("Failed to save user! Please check configuration file permissions.\n\n"
                                 "Configuration file: %1")
                                  .arg(system_settings.filePath()));
    }
}

bool checkPasswordStrength(const QString& password, QString& reason)
{
    if (password.size() < 8)
    {
        reason = QObject::tr("Password must be at least 8 characters long");
        return false;
    }
    if (!password.contains(QRegularExpression(QStringLiteral("[A-Z]"))))
    {
        reason = QObject::tr("Password must contain at least one uppercase letter");
        return false;
    }
    if (!password.contains(QRegularExpression(QStringLiteral("[a-z]"))))
    {
        reason = QObject::tr("Password must contain at least one lowercase letter");
        return false;
    }
    if (!password.contains(QRegularExpression(QStringLiteral("[0-9]"))))
    {
        reason = QObject::tr("Password must contain at least one digit");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Settings page: the host's accounts.

const MainWindow::SessionTypeText MainWindow::kUserSessionTypes[7] = {
    { proto::peer::SESSION_TYPE_DESKTOP_MANAGE, QT_TR_NOOP("🖥️ Desktop Control"), QT_TR_NOOP("Desktop Control") },
    { proto::peer::SESSION_TYPE_DESKTOP_VIEW, QT_TR_NOOP("👁️ Desktop View"), QT_TR_NOOP("Desktop View") },
    { proto::peer::SESSION_TYPE_FILE_TRANSFER, QT_TR_NOOP("📁 File Transfer"), QT_TR_NOOP("File Transfer") },
    { proto::peer::SESSION_TYPE_SYSTEM_INFO, QT_TR_NOOP("📊 System Information"), QT_TR_NOOP("System Info") },
    { proto::peer::SESSION_TYPE_TEXT_CHAT, QT_TR_NOOP("💬 Text Chat"), QT_TR_NOOP("Text Chat") },
    { proto::peer::SESSION_TYPE_SHELL, QT_TR_NOOP("🖱️ Remote Terminal"), QT_TR_NOOP("Remote Terminal") },
    { proto::peer::SESSION_TYPE_PORT_FORWARDING, QT_TR_NOOP("🔄 Port Forwarding"), QT_TR_NOOP("Port Forwarding") },
};


void MainWindow::setupSettingsPage()
{
    settings_page_ = new QWidget();
    settings_page_->setObjectName(QStringLiteral("settingsPage"));
    QVBoxLayout* settings_layout = new QVBoxLayout(settings_page_);

    QLabel* title = new QLabel(tr("⚙️ Settings"), settings_page_);
    title->setObjectName(QStringLiteral("settingsTitleLabel"));
    settings_layout->addWidget(title);

    settings_tabs_ = new QTabWidget(settings_page_);
    settings_tabs_->setObjectName(QStringLiteral("settingsTabs"));
    settings_tabs_->addTab(createGeneralTab(), tr("🌐 General"));
    settings_tabs_->addTab(createRemoteControlTab(), tr("🔗 Remote Control"));
    QScrollArea* local_device_scroll = new QScrollArea();
    local_device_scroll->setWidgetResizable(true);
    local_device_scroll->setFrameShape(QFrame::NoFrame);
    local_device_scroll->setWidget(createLocalDeviceTab());
    settings_tabs_->addTab(local_device_scroll, tr("💻 Local Device"));
    settings_tabs_->addTab(createUserManagementTab(), tr("👥 User Management"));
    settings_layout->addWidget(settings_tabs_, 1);

    QHBoxLayout* buttons = new QHBoxLayout();
    // Next to the router settings: the administrator's view of the configured router.
    QPushButton* router_management = new QPushButton(tr("Router Management"), settings_page_);
    router_management->setObjectName(QStringLiteral("routerManagementButton"));
    connect(router_management, &QPushButton::clicked, this, &MainWindow::onRouterManagement);
    buttons->addWidget(router_management);
    buttons->addStretch();
    QPushButton* save_button = new QPushButton(tr("💾 Save"), settings_page_);
    save_button->setObjectName(QStringLiteral("saveSettingsButton"));
    save_button->setProperty("class", QStringLiteral("primary"));
    QPushButton* reset_button = new QPushButton(tr("🔄 Reset"), settings_page_);
    reset_button->setObjectName(QStringLiteral("resetSettingsButton"));
    reset_button->setProperty("class", QStringLiteral("danger"));
    buttons->addWidget(save_button);
    buttons->addWidget(reset_button);
    settings_layout->addLayout(buttons);

    // First values, before any handler is connected.
    if (settings_.oneTimeSessions() == 100)
        settings_.setOneTimeSessions(127);
    // Any other stored theme shows as the light one, which is what a save then writes.
    const int theme = settings_.theme();
    theme_list_->setCurrentIndex(theme >= 0 && theme <= 2 ? theme : 0);
    refreshSettingsControls(settings_);
    setRemoteControlState(host::SystemSettings(settings_.filePath()).isHostEnabled());

    connect(language_list_.data(), &QComboBox::currentIndexChanged, this, [this](int index) {
        unshown_values_.removeAll(language_list_.data());
        onLanguageChanged(index);
    });
    connect(theme_list_.data(), &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index <= 2)
            applyTheme(index);
    });
    connect(router_enabled_box_.data(), &QCheckBox::toggled, this, [this](bool checked) {
        updateRouterFieldsEnabled();
        settings_.setValue(QStringLiteral("general.router.enabled"), checked);
        saveSettingsNow();
    });
    connect(remoteControlSwitch_.data(), &QCheckBox::toggled, this, [this](bool checked) {
        setRemoteControlState(checked);
        onRemoteControlToggle(checked);
    });
    connect(auto_start_box_.data(), &QCheckBox::toggled, this, [this](bool checked) {
        settings_.setStartWithWindows(checked);
        saveSettingsNow();
    });
    connect(one_time_password_box_.data(), &QCheckBox::toggled, this, [this](bool checked) {
        settings_.setValue(QStringLiteral("host.security.one_time_password.enabled"), checked);
        saveSettingsNow();
        LOG(INFO) << "One-time password enabled state changed to:" << checked;
        auth_mode_list_->setEnabled(checked);
        // Without a temporary password only the fixed one can let anybody in.
        if (!checked && auth_mode_list_->currentData().toInt() == 0 && auth_mode_list_->currentIndex() >= 0)
            auth_mode_list_->setCurrentIndex(auth_mode_list_->findData(1));
    });
    connect(one_time_password_length_spin_.data(), &QSpinBox::valueChanged, this, [this](int value) {
        unshown_values_.removeAll(one_time_password_length_spin_.data());
        settings_.setValue(QStringLiteral("host.security.one_time_password.length"), value);
        saveSettingsNow();
        LOG(INFO) << "One-time password length changed to:" << value;
    });
    connect(auth_mode_list_.data(), &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0)
            return;
        unshown_values_.removeAll(auth_mode_list_.data());
        const int mode = auth_mode_list_->itemData(index).toInt();
        settings_.setPasswordMode(mode);
        saveSettingsNow();
        if (mode == 0)
        {
            LOG(INFO) << "Switched to Temporary Password mode, triggering refresh";
            onRefreshPassword();
        }
        LOG(INFO) << "Password mode changed to:" << mode;
    });
    // A control changed by the person writes its own value from then on.
    for (QSpinBox* spin : { router_port_spin_.data(), update_frequency_spin_.data(), tcp_port_spin_.data(),
                            one_time_sessions_spin_.data() })
    {
        connect(spin, &QSpinBox::valueChanged, this, [this, spin]() { unshown_values_.removeAll(spin); });
    }
    for (QComboBox* list : { session_type_list_.data(), scale_list_.data() })
    {
        connect(list, &QComboBox::currentIndexChanged, this, [this, list]() { unshown_values_.removeAll(list); });
    }
    for (QLineEdit* edit : { router_password_edit_.data(), router_public_key_edit_.data() })
    {
        connect(edit, &QLineEdit::textEdited, this, [this, edit]() { unshown_values_.removeAll(edit); });
    }
    connect(save_button, &QPushButton::clicked, this, [this]() { saveSettings(); });
    connect(reset_button, &QPushButton::clicked, this, &MainWindow::resetSettings);

    loadUsers();
}

QWidget* MainWindow::createGeneralTab()
{
    QWidget* tab = new QWidget();
    tab->setObjectName(QStringLiteral("generalTab"));
    QVBoxLayout* layout = new QVBoxLayout(tab);

    QGroupBox* basic = new QGroupBox(tr("🌐 Basic Settings"), tab);
    QGridLayout* basic_grid = new QGridLayout(basic);
    QComboBox* languages = new QComboBox(basic);
    languages->setObjectName(QStringLiteral("languageList"));
    for (const LanguageItem& language : kLanguages)
        languages->addItem(tr(language.name), QString::fromLatin1(language.code));
    setLanguageList(languages);
    addRow(basic_grid, 0, tr("Language:"), languages, basic);
    theme_list_ = new QComboBox(basic);
    theme_list_->setObjectName(QStringLiteral("themeList"));
    theme_list_->addItem(tr("Light"), 0);
    theme_list_->addItem(tr("Dark"), 1);
    theme_list_->addItem(tr("System"), 2);
    addRow(basic_grid, 1, tr("Theme:"), theme_list_, basic);
    layout->addWidget(basic);

    QGroupBox* router = new QGroupBox(tr("🔀 Signaling Server Settings"), tab);
    QGridLayout* router_grid = new QGridLayout(router);
    router_enabled_box_ = new QCheckBox(tr("Enable"), router);
    router_enabled_box_->setObjectName(QStringLiteral("routerEnabledBox"));
    router_grid->addWidget(router_enabled_box_, 0, 0, 1, 2);
    router_address_edit_ = new QLineEdit(router);
    router_address_edit_->setObjectName(QStringLiteral("routerAddressEdit"));
    addRow(router_grid, 1, tr("Address:"), router_address_edit_, router);
    router_port_spin_ = new QSpinBox(router);
    router_port_spin_->setObjectName(QStringLiteral("routerPortSpin"));
    router_port_spin_->setRange(1, 65535);
    addRow(router_grid, 2, tr("Port:"), router_port_spin_, router);
    router_user_edit_ = new QLineEdit(router);
    router_user_edit_->setObjectName(QStringLiteral("routerUserEdit"));
    addRow(router_grid, 3, tr("User:"), router_user_edit_, router);
    router_password_edit_ = new QLineEdit(router);
    router_password_edit_->setObjectName(QStringLiteral("routerPasswordEdit"));
    router_password_edit_->setEchoMode(QLineEdit::Password);
    addRow(router_grid, 4, tr("Pass:"), router_password_edit_, router);
    router_public_key_edit_ = new QLineEdit(router);
    router_public_key_edit_->setObjectName(QStringLiteral("routerPublicKeyEdit"));
    router_public_key_edit_->setPlaceholderText(tr("Paste hex key"));
    addRow(router_grid, 5, tr("Public Key:"), router_public_key_edit_, router);
    QLabel* status = new QLabel(tr("Waiting..."), router);
    status->setObjectName(QStringLiteral("routerStatusLabel"));
    status->setStyleSheet(QStringLiteral("background-color: #f8d7da; color: #721c24; padding: 4px 12px; "
                                         "border-radius: 12px; font-size: 13px; font-weight: 600;"));
    setRouterStatusLabel(status);
    addRow(router_grid, 6, tr("Status:"), status, router);
    layout->addWidget(router);

    QGroupBox* update = new QGroupBox(tr("🔄 Update Settings"), tab);
    QGridLayout* update_grid = new QGridLayout(update);
    check_updates_box_ = new QCheckBox(tr("Check for Updates"), update);
    check_updates_box_->setObjectName(QStringLiteral("checkUpdatesBox"));
    update_grid->addWidget(check_updates_box_, 0, 0, 1, 2);
    auto_update_box_ = new QCheckBox(tr("Auto Update"), update);
    auto_update_box_->setObjectName(QStringLiteral("autoUpdateBox"));
    update_grid->addWidget(auto_update_box_, 1, 0, 1, 2);
    update_frequency_spin_ = new QSpinBox(update);
    update_frequency_spin_->setObjectName(QStringLiteral("updateFrequencySpin"));
    update_frequency_spin_->setRange(1, 30);
    update_frequency_spin_->setSuffix(tr(" days"));
    addRow(update_grid, 2, tr("Frequency:"), update_frequency_spin_, update);
    update_server_edit_ = new QLineEdit(update);
    update_server_edit_->setObjectName(QStringLiteral("updateServerEdit"));
    addRow(update_grid, 3, tr("Server:"), update_server_edit_, update);
    layout->addWidget(update);

    layout->addStretch();
    return tab;
}

QWidget* MainWindow::createRemoteControlTab()
{
    QWidget* tab = new QWidget();
    tab->setObjectName(QStringLiteral("remoteControlTab"));
    QVBoxLayout* layout = new QVBoxLayout(tab);

    QGroupBox* session = new QGroupBox(tr("🔗 Session Settings"), tab);
    QGridLayout* session_grid = new QGridLayout(session);
    session_type_list_ = new QComboBox(session);
    session_type_list_->setObjectName(QStringLiteral("sessionTypeList"));
    session_type_list_->addItem(tr("Desktop Manage"), 1);
    session_type_list_->addItem(tr("Desktop View"), 2);
    session_type_list_->addItem(tr("File Transfer"), 4);
    addRow(session_grid, 0, tr("Session Type:"), session_type_list_, session);
    display_name_edit_ = new QLineEdit(session);
    display_name_edit_->setObjectName(QStringLiteral("displayNameEdit"));
    addRow(session_grid, 1, tr("Display Name:"), display_name_edit_, session);
    one_time_password_option_box_ = new QCheckBox(tr("Show OTP Option"), session);
    one_time_password_option_box_->setObjectName(QStringLiteral("showOtpOptionBox"));
    one_time_password_option_box_->hide();
    session_grid->addWidget(one_time_password_option_box_, 2, 0, 1, 2);
    layout->addWidget(session);

    QGroupBox* desktop = new QGroupBox(tr("🖥️ Desktop Settings"), tab);
    QGridLayout* desktop_grid = new QGridLayout(desktop);
    auto add_box = [desktop, desktop_grid](const char* name, const QString& text, int row, int column) {
        QCheckBox* box = new QCheckBox(text, desktop);
        box->setObjectName(QString::fromLatin1(name));
        desktop_grid->addWidget(box, row, column);
        return box;
    };
    auto_scrolling_box_ = add_box("autoScrollingBox", tr("Auto Scrolling"), 0, 0);
    pause_audio_box_ = add_box("pauseAudioBox", tr("Pause Audio"), 0, 1);
    toolbar_pinned_box_ = add_box("toolbarPinnedBox", tr("Toolbar Pinned"), 1, 0);
    send_key_combinations_box_ = add_box("sendKeyCombinationsBox", tr("Send Key Combos"), 1, 1);
    pause_video_box_ = add_box("pauseVideoBox", tr("Pause Video"), 2, 0);
    scale_list_ = new QComboBox(desktop);
    scale_list_->setObjectName(QStringLiteral("scaleList"));
    scale_list_->addItem(tr("Fit Window"), -1);
    for (const int percent : { 100, 90, 80, 70, 60, 50 })
        scale_list_->addItem(tr("%1%").arg(percent), percent);
    desktop_grid->addWidget(new QLabel(tr("Scale:"), desktop), 3, 0);
    desktop_grid->addWidget(scale_list_, 3, 1);
    layout->addWidget(desktop);

    QGroupBox* history = new QGroupBox(tr("📚 History"), tab);
    QHBoxLayout* history_layout = new QHBoxLayout(history);
    recent_count_label_ = new QLabel(tr("Recent: %1").arg(settings_.addressList().size()), history);
    recent_count_label_->setObjectName(QStringLiteral("recentCountLabel"));
    history_layout->addWidget(recent_count_label_);
    // Forgets the recent addresses the count is made of, at once.
    clear_history_button_ = new QPushButton(tr("Clear"), history);
    clear_history_button_->setObjectName(QStringLiteral("clearHistoryButton"));
    clear_history_button_->setEnabled(!settings_.addressList().isEmpty());
    connect(clear_history_button_, &QPushButton::clicked, this, [this]()
    {
        settings_.clearAddressList();
        if (saveSettingsNow())
            refreshHistoryCount();
    });
    history_layout->addWidget(clear_history_button_);
    history_layout->addStretch();
    layout->addWidget(history);

    layout->addStretch();
    return tab;
}

QWidget* MainWindow::createLocalDeviceTab()
{
    QWidget* tab = new QWidget();
    tab->setObjectName(QStringLiteral("localDeviceTab"));
    QVBoxLayout* layout = new QVBoxLayout(tab);

    QGroupBox* service = new QGroupBox(tr("Service Control"), tab);
    QGridLayout* service_grid = new QGridLayout(service);
    remoteControlSwitch_ = new QCheckBox(service);
    remoteControlSwitch_->setObjectName(QStringLiteral("remoteControlSwitch"));
    remoteControlSwitch_->setCursor(Qt::PointingHandCursor);
    // A check box drawn as a toggle.
    remoteControlSwitch_->setStyleSheet(QStringLiteral(
        "QCheckBox::indicator { width: 50px; height: 26px; border-radius: 13px; background-color: #ccc; }"
        "QCheckBox::indicator:checked { background-color: #28a745; }"));
    remoteControlStateLabel_ = new QLabel(service);
    remoteControlStateLabel_->setObjectName(QStringLiteral("remoteControlStateLabel"));
    service_grid->addWidget(new QLabel(tr("Allow Remote Control"), service), 0, 0);
    QHBoxLayout* switch_row = new QHBoxLayout();
    switch_row->addWidget(remoteControlSwitch_);
    switch_row->addWidget(remoteControlStateLabel_);
    switch_row->addStretch();
    service_grid->addLayout(switch_row, 0, 1);
    auto_start_box_ = new QCheckBox(tr("Auto-start service on boot"), service);
    auto_start_box_->setObjectName(QStringLiteral("autoStartBox"));
    service_grid->addWidget(auto_start_box_, 1, 0, 1, 2);
    layout->addWidget(service);

    QGroupBox* security = new QGroupBox(tr("Device Security Info"), tab);
    QGridLayout* grid = new QGridLayout(security);

    grid->addWidget(new QLabel(tr("Device ID"), security), 0, 0);
    QLineEdit* host_id_edit = new QLineEdit(security);
    host_id_edit->setObjectName(QStringLiteral("settingsHostIdEdit"));
    host_id_edit->setReadOnly(true);
    host_id_edit->setPlaceholderText(tr("Not connected"));
    grid->addWidget(host_id_edit, 0, 1);
    QPushButton* copy_button = new QPushButton(QStringLiteral("📋"), security);
    copy_button->setToolTip(tr("Copy Device ID"));
    connect(copy_button, &QPushButton::clicked, this, [host_id_edit]() {
        if (!host_id_edit->text().isEmpty())
            QGuiApplication::clipboard()->setText(host_id_edit->text());
    });
    grid->addWidget(copy_button, 0, 2);
    setSettingsHostIdEdit(host_id_edit);

    one_time_password_box_ = new QCheckBox(tr("Enable"), security);
    one_time_password_box_->setObjectName(QStringLiteral("oneTimePasswordBox"));
    addRow(grid, 1, tr("Temporary Password:"), one_time_password_box_, security);
    one_time_password_length_spin_ = new QSpinBox(security);
    one_time_password_length_spin_->setObjectName(QStringLiteral("oneTimePasswordLengthSpin"));
    one_time_password_length_spin_->setRange(6, 16);
    addRow(grid, 2, tr("Length:"), one_time_password_length_spin_, security);
    auth_mode_list_ = new QComboBox(security);
    auth_mode_list_->setObjectName(QStringLiteral("authModeList"));
    auth_mode_list_->addItem(tr("Temporary Password"), 0);
    auth_mode_list_->addItem(tr("Fixed Password"), 1);
    addRow(grid, 3, tr("Auth Mode:"), auth_mode_list_, security);

    grid->addWidget(new QLabel(tr("Current Temporary Password:"), security), 4, 0);
    settingsPasswordEdit_ = new QLineEdit(security);
    settingsPasswordEdit_->setObjectName(QStringLiteral("settingsPasswordEdit"));
    settingsPasswordEdit_->setReadOnly(true);
    settingsPasswordEdit_->setEchoMode(QLineEdit::Password);
    settingsPasswordEdit_->setPlaceholderText(tr("Waiting for service..."));
    grid->addWidget(settingsPasswordEdit_, 4, 1);
    QHBoxLayout* password_buttons = new QHBoxLayout();
    QPushButton* eye_button = new QPushButton(QStringLiteral("👁"), security);
    eye_button->setCheckable(true);
    connect(eye_button, &QPushButton::toggled, this, [this, eye_button](bool checked) {
        if (settingsPasswordEdit_)
            settingsPasswordEdit_->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
        eye_button->setText(checked ? QStringLiteral("🙈") : QStringLiteral("👁"));
    });
    QPushButton* refresh_button = new QPushButton(QStringLiteral("🔄"), security);
    refresh_button->setObjectName(QStringLiteral("refreshPasswordButton"));
    refresh_button->setToolTip(tr("Refresh Password"));
    connect(refresh_button, &QPushButton::clicked, this, &MainWindow::onRefreshPassword);
    password_buttons->addWidget(eye_button);
    password_buttons->addWidget(refresh_button);
    grid->addLayout(password_buttons, 4, 2);

    grid->addWidget(new QLabel(tr("Fixed Password:"), security), 5, 0);
    fixed_password_edit_ = new QLineEdit(security);
    fixed_password_edit_->setObjectName(QStringLiteral("fixedPasswordEdit"));
    fixed_password_edit_->setEchoMode(QLineEdit::Password);
    fixed_password_edit_->setPlaceholderText(QStringLiteral("********"));
    grid->addWidget(fixed_password_edit_, 5, 1);
    QPushButton* set_button = new QPushButton(tr("Set"), security);
    set_button->setObjectName(QStringLiteral("setFixedPasswordButton"));
    connect(set_button, &QPushButton::clicked, this, [this]() { setFixedPassword(); });
    grid->addWidget(set_button, 5, 2);
    layout->addWidget(security);

    QGroupBox* network = new QGroupBox(tr("🌐 Network Settings"), tab);
    QGridLayout* network_grid = new QGridLayout(network);
    tcp_port_spin_ = new QSpinBox(network);
    tcp_port_spin_->setObjectName(QStringLiteral("tcpPortSpin"));
    tcp_port_spin_->setRange(1, 65535);
    addRow(network_grid, 0, tr("TCP Port:"), tcp_port_spin_, network);
    one_time_sessions_spin_ = new QSpinBox(network);
    one_time_sessions_spin_->setObjectName(QStringLiteral("oneTimeSessionsSpin"));
    one_time_sessions_spin_->setRange(0, 127);
    QLabel* one_time_sessions_label = new QLabel(tr("OT Sessions:"), network);
    network_grid->addWidget(one_time_sessions_label, 1, 0);
    network_grid->addWidget(one_time_sessions_spin_, 1, 1);
    one_time_sessions_label->hide();
    one_time_sessions_spin_->hide();
    layout->addWidget(network);

    layout->addStretch();
    return tab;
}

void MainWindow::setRemoteControlState(bool running)
{
    if (!remoteControlSwitch_ || !remoteControlStateLabel_)
        return;
    {
        const QSignalBlocker blocker(remoteControlSwitch_.data());
        remoteControlSwitch_->setChecked(running);
    }
    remoteControlStateLabel_->setText(running ? tr("✔ Enabled") : tr("Disabled"));
    remoteControlStateLabel_->setStyleSheet(
        QStringLiteral("font-size: 14px; font-weight: bold; color: %1;")
            .arg(QLatin1String(running ? kRemoteControlOnColour : kRemoteControlOffColour)));
}

void MainWindow::updateRouterFieldsEnabled()
{
    if (!router_enabled_box_)
        return;
    const bool enabled = router_enabled_box_->isChecked();
    for (QWidget* field : std::initializer_list<QWidget*>{ router_address_edit_.data(), router_port_spin_.data(),
                                                           router_user_edit_.data(), router_password_edit_.data(),
                                                           router_public_key_edit_.data() })
    {
        field->setEnabled(enabled);
    }
}

void MainWindow::loadSettings()
{
    settings_.reload();

    client::ClientSettings client_settings;
    settings_.setAutoScrolling(client_settings.autoScrolling());
    settings_.setSendKeyCombinations(client_settings.sendKeyCombinations());
    settings_.setToolbarPinned(client_settings.toolBarPinned());
    settings_.setScale(client_settings.scale());
    settings_.setPauseAudio(client_settings.pauseAudio());
    settings_.setPauseVideo(client_settings.pauseVideo());

    pending_reset_.clear();
    refreshSettingsControls(settings_);
    refreshHistoryCount();
}

void MainWindow::refreshHistoryCount()
{
    if (!recent_count_label_ || !clear_history_button_)
        return;
    const qsizetype count = settings_.addressList().size();
    recent_count_label_->setText(tr("Recent: %1").arg(count));
    clear_history_button_->setEnabled(count != 0);
}

void MainWindow::refreshSettingsControls(const AllInOneSettings& source)
{
    if (!settings_page_)
        return;
    const QJsonObject& tree = source.tree();
    QList<QObject*> unshown;

    // None of the handlers runs for values that come from the settings.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QObject* control : std::initializer_list<QObject*>{
             language_list_.data(), auto_start_box_.data(), router_enabled_box_.data(), router_address_edit_.data(),
             router_port_spin_.data(), router_user_edit_.data(), router_password_edit_.data(),
             router_public_key_edit_.data(), check_updates_box_.data(), auto_update_box_.data(),
             update_frequency_spin_.data(), update_server_edit_.data(), session_type_list_.data(),
             display_name_edit_.data(), one_time_password_option_box_.data(), auto_scrolling_box_.data(),
             pause_audio_box_.data(), pause_video_box_.data(), send_key_combinations_box_.data(),
             toolbar_pinned_box_.data(), scale_list_.data(), tcp_port_spin_.data(), one_time_sessions_spin_.data(),
             auth_mode_list_.data(), one_time_password_box_.data(), one_time_password_length_spin_.data() })
    {
        blockers.push_back(std::make_unique<QSignalBlocker>(control));
    }

    int language = language_list_->findData(source.locale());
    if (language < 0)
    {
        unshown.append(language_list_.data());
        language = language_list_->findData(QStringLiteral("en"));
    }
    language_list_->setCurrentIndex(language);

    auto_start_box_->setChecked(source.startWithWindows());
    router_enabled_box_->setChecked(source.isRouterEnabled());
    router_address_edit_->setText(source.routerAddress());
    if (!showNumber(router_port_spin_, source.routerPort()))
        unshown.append(router_port_spin_.data());
    router_user_edit_->setText(source.routerUserName());
    const QString password = source.routerPassword();
    router_password_edit_->setText(password);
    if (password.isEmpty() && !treeString(tree, "general.router.client_auth.password", QString()).isEmpty())
        unshown.append(router_password_edit_.data());
    const QString key_text = QString::fromLatin1(source.routerPublicKey().toHex());
    router_public_key_edit_->setText(key_text);
    if (key_text != treeString(tree, "general.router.host_console_auth.public_key", QString()))
        unshown.append(router_public_key_edit_.data());

    check_updates_box_->setChecked(source.checkUpdates());
    auto_update_box_->setChecked(treeBool(tree, "general.update.auto_update", true));
    if (!showNumber(update_frequency_spin_, source.updateCheckFrequency()))
        unshown.append(update_frequency_spin_.data());
    update_server_edit_->setText(source.updateServer());

    if (!showItem(session_type_list_, source.sessionType()))
        unshown.append(session_type_list_.data());
    display_name_edit_->setText(source.displayName());
    one_time_password_option_box_->setChecked(source.oneTimePasswordChecked());
    auto_scrolling_box_->setChecked(source.autoScrolling());
    pause_audio_box_->setChecked(source.pauseAudio());
    pause_video_box_->setChecked(source.pauseVideo());
    send_key_combinations_box_->setChecked(source.sendKeyCombinations());
    toolbar_pinned_box_->setChecked(source.toolbarPinned());
    if (!showItem(scale_list_, source.scale()))
        unshown.append(scale_list_.data());

    if (!showNumber(tcp_port_spin_, treeInt(tree, "host.tcp_port", 8050)))
        unshown.append(tcp_port_spin_.data());
    if (!showNumber(one_time_sessions_spin_, source.oneTimeSessions()))
        unshown.append(one_time_sessions_spin_.data());
    if (!showItem(auth_mode_list_, source.passwordMode()))
        unshown.append(auth_mode_list_.data());
    const bool one_time_password = treeBool(tree, "host.security.one_time_password.enabled", true);
    one_time_password_box_->setChecked(one_time_password);
    if (!showNumber(one_time_password_length_spin_, source.oneTimePasswordLength()))
        unshown.append(one_time_password_length_spin_.data());

    blockers.clear();
    unshown_values_ = unshown;
    updateRouterFieldsEnabled();
    auth_mode_list_->setEnabled(one_time_password);
}

bool MainWindow::saveSettingsNow()
{
    if (settings_.save())
        return true;
    warn(tr("Warning"),
         tr("The configuration can not be written. Make sure that you have sufficient rights to write."));
    return false;
}

bool MainWindow::saveSettings()
{
    auto shown = [this](QObject* control) { return !unshown_values_.contains(control); };

    if (shown(language_list_))
        settings_.setLocale(language_list_->currentData().toString());
    settings_.setTheme(theme_list_->currentIndex());
    settings_.setStartWithWindows(auto_start_box_->isChecked());
    settings_.setValue(QStringLiteral("general.router.enabled"), router_enabled_box_->isChecked());
    settings_.setValue(QStringLiteral("general.router.address"), router_address_edit_->text());
    if (shown(router_port_spin_))
        settings_.setValue(QStringLiteral("general.router.port"), router_port_spin_->value());
    settings_.setRouterUserName(router_user_edit_->text());
    // The password is sealed anew on every store and the key shows in another form than it may be
    // stored in: each is written only when the field says something else.
    bool password_stored = true;
    const QString current_password = settings_.routerPassword();
    const bool password_unreadable =
        current_password.isEmpty() &&
        !treeString(settings_.tree(), "general.router.client_auth.password", QString()).isEmpty();
    if (shown(router_password_edit_) &&
        (router_password_edit_->text() != current_password || password_unreadable))
    {
        password_stored = settings_.setRouterPassword(router_password_edit_->text());
    }
    if (shown(router_public_key_edit_) &&
        router_public_key_edit_->text() != QString::fromLatin1(settings_.routerPublicKey().toHex()))
    {
        settings_.setRouterPublicKey(router_public_key_edit_->text().toLatin1());
    }
    settings_.setCheckUpdates(check_updates_box_->isChecked());
    settings_.setValue(QStringLiteral("general.update.auto_update"), auto_update_box_->isChecked());
    settings_.setValue(QStringLiteral("general.update.update_server"), update_server_edit_->text());
    if (shown(update_frequency_spin_))
        settings_.setValue(QStringLiteral("general.update.check_frequency_days"), update_frequency_spin_->value());
    if (shown(session_type_list_))
        settings_.setSessionType(session_type_list_->currentData().toInt());
    settings_.setDisplayName(display_name_edit_->text());
    settings_.setOneTimePasswordChecked(one_time_password_option_box_->isChecked());
    settings_.setAutoScrolling(auto_scrolling_box_->isChecked());
    settings_.setPauseAudio(pause_audio_box_->isChecked());
    settings_.setPauseVideo(pause_video_box_->isChecked());
    settings_.setSendKeyCombinations(send_key_combinations_box_->isChecked());
    settings_.setToolbarPinned(toolbar_pinned_box_->isChecked());
    if (shown(scale_list_))
        settings_.setScale(scale_list_->currentData().toInt());
    if (shown(tcp_port_spin_))
        settings_.setValue(QStringLiteral("host.tcp_port"), tcp_port_spin_->value());
    if (shown(one_time_sessions_spin_))
        settings_.setOneTimeSessions(one_time_sessions_spin_->value());
    if (shown(auth_mode_list_))
        settings_.setPasswordMode(auth_mode_list_->currentData().toInt());
    settings_.setValue(QStringLiteral("host.security.one_time_password.enabled"),
                       one_time_password_box_->isChecked());
    if (shown(one_time_password_length_spin_))
    {
        settings_.setValue(QStringLiteral("host.security.one_time_password.length"),
                           one_time_password_length_spin_->value());
    }
    for (const auto& [path, value] : pending_reset_)
        settings_.setValue(path, value);

    if (!saveSettingsNow())
        return false;
    pending_reset_.clear();
    syncClientSettings();

    if (!password_stored)
    {
        warn(tr("Warning"), tr("The router password could not be stored protected; it was not saved."));
        return false;
    }

    const QString locale = settings_.locale();
    const bool locale_changed = saved_locale_.has_value() && *saved_locale_ != locale;
    saved_locale_ = locale;
    inform(tr("Settings Saved"),
           locale_changed ? tr("Settings have been saved successfully!\n\nLanguage change will take effect after "
                               "restarting the application.")
                          : tr("All settings have been saved successfully!"));
    return true;
}

void MainWindow::resetSettings()
{
    // Keys of the reset that no control of the page shows; Save writes them from pending_reset_.
    static const QStringList kResetKeysWithoutControls = {
        QStringLiteral("host.security.password_protection.enabled"),
        QStringLiteral("host.security.connect_confirmation.enabled"),
        QStringLiteral("host.security.connect_confirmation.auto_confirm"),
        QStringLiteral("host.security.connect_confirmation.no_user_action"),
        QStringLiteral("host.advanced.disable_shutdown"),
    };

    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, tr("Reset Settings"), tr("Are you sure you want to reset all settings to default values?"),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    const struct
    {
        const char* path;
        QJsonValue value;
    } defaults[] = {
        { "general.locale", QStringLiteral("en") },
        { "general.start_with_windows", false },
        { "general.router.enabled", false },
        { "general.router.address", QString() },
        { "general.router.port", 8060 },
        { "general.router.client_auth.username", QString() },
        { "general.router.client_auth.password", QString() },
        { "general.router.host_console_auth.public_key", QString() },
        { "general.update.check_updates", true },
        { "general.update.auto_update", false },
        { "general.update.update_server", QString() },
        { "general.update.check_frequency_days", 7 },
        { "client.session_type", 1 },
        { "client.display_name", QString() },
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
    };
    // The defaults stay in the page until Save: the controls show them, and the keys without a
    // control wait in pending_reset_. Nothing reaches the window's settings before then, so a save
    // of anything else (history, favourites, theme) does not write a reset the person never saved.
    AllInOneSettings staged = settings_;
    pending_reset_.clear();
    for (const auto& entry : defaults)
    {
        const QString path = QString::fromLatin1(entry.path);
        staged.setValue(path, entry.value);
        if (kResetKeysWithoutControls.contains(path))
            pending_reset_.append({ path, entry.value });
    }

    refreshSettingsControls(staged);
    inform(tr("Settings Reset"),
           tr("All settings have been reset to default values.\n\nClick 'Save' to apply these changes."));
}

bool MainWindow::setFixedPassword()
{
    const QString password = fixed_password_edit_ ? fixed_password_edit_->text() : QString();
    if (password.isEmpty())
    {
        warnIn(this, tr("Warning"), tr("Password cannot be empty"));
        return false;
    }

    bool ok = false;
    const QString id_text = settings_host_id_edit_ ? settings_host_id_edit_->text() : QString();
    const qulonglong host_id = id_text.toULongLong(&ok, 10);
    if (!ok || host_id == 0)
    {
        warnIn(this, tr("Error"), tr("Device ID not available, please start the service first"));
        return false;
    }

    const QString name = QLatin1Char('#') + QString::number(host_id);
    base::User account = base::User::create(name, password);
    if (!account.isValid())
    {
        LOG(ERROR) << "Failed to create fixed password user";
        warnIn(this, tr("Error"), tr("Failed to create user, please try again."));
        return false;
    }
    account.sessions = proto::peer::SESSION_TYPE_DESKTOP_MANAGE | proto::peer::SESSION_TYPE_DESKTOP_VIEW |
        proto::peer::SESSION_TYPE_FILE_TRANSFER | proto::peer::SESSION_TYPE_SYSTEM_INFO |
        proto::peer::SESSION_TYPE_TEXT_CHAT;
    account.flags = base::User::FLAG_ENABLED;

    host::SystemSettings system_settings(settings_.filePath());
    const std::unique_ptr<base::UserList> users = system_settings.userList();
    std::unique_ptr<base::UserList> rebuilt = base::UserList::createEmpty();
    rebuilt->setSeedKey(users->seedKey());
    for (const base::User& user : users->list())
    {
        if (user.name != name)
            rebuilt->add(user);
    }
    rebuilt->add(account);
    system_settings.setUserList(*rebuilt);

    if (!system_settings.save())
    {
        LOG(ERROR) << "Failed to save fixed password user";
        warnIn(this, tr("Error"),
               tr("Failed to save user: %1").arg(QDir::toNativeSeparators(system_settings.filePath())));
        return false;
    }
    informIn(this, tr("Success"), tr("Fixed password set successfully"));
    if (fixed_password_edit_)
        fixed_password_edit_->clear();
    loadUsers();
    return true;
}

QWidget* MainWindow::createUserManagementTab()
{
    QWidget* tab = new QWidget();
    tab->setObjectName(QStringLiteral("userManagementTab"));
    QVBoxLayout* layout = new QVBoxLayout(tab);

    user_tree_ = new QTreeWidget(tab);
    user_tree_->setObjectName(QStringLiteral("userTree"));
    user_tree_->setHeaderLabels({ tr("Username"), tr("Status"), tr("Sessions") });
    user_tree_->setRootIsDecorated(false);
    layout->addWidget(user_tree_, 1);

    QHBoxLayout* buttons = new QHBoxLayout();
    auto add_button = [&](const char* name, const QString& text, void (MainWindow::*slot)()) {
        QPushButton* button = new QPushButton(text, tab);
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
    };
    add_button("addUserButton", tr("➕ Add User"), &MainWindow::onAddUser);
    add_button("editUserButton", tr("✏️ Edit User"), &MainWindow::onEditUser);
    add_button("deleteUserButton", tr("🗑 Delete User"), &MainWindow::onDeleteUser);
    buttons->addStretch();
    layout->addLayout(buttons);
    return tab;
}

void MainWindow::warnIn(QWidget* parent, const QString& title, const QString& text)
{
    if (warner_)
        warner_(title, text);
    else
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

void MainWindow::informIn(QWidget* parent, const QString& title, const QString& text)
{
    if (warner_)
        warner_(title, text);
    else
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

void MainWindow::loadUsers()
{
    refreshUserTree();
}

void MainWindow::refreshUserTree()
{
    if (!user_tree_)
        return;
    user_tree_->clear();

    host::SystemSettings system_settings(settings_.filePath());
    const std::unique_ptr<base::UserList> users = system_settings.userList();
    const QList<base::User> list = users->list();
    for (const base::User& user : list)
    {
        QTreeWidgetItem* item = new QTreeWidgetItem(user_tree_);
        item->setText(0, user.name);
        item->setIcon(0, QIcon::fromTheme(QStringLiteral("user")));
        const bool enabled = (user.flags & base::User::FLAG_ENABLED) != 0;
        item->setText(1, enabled ? tr("🟢 Enabled") : tr("🔴 Disabled"));
        item->setIcon(1, QIcon::fromTheme(enabled ? QStringLiteral("security-high") : QStringLiteral("security-low")));
        QStringList sessions;
        for (const SessionTypeText& type : kUserSessionTypes)
        {
            if (user.sessions & type.bit)
                sessions.append(tr(type.tree));
        }
        item->setText(2, sessions.join(QStringLiteral(", ")));
    }
    if (list.isEmpty())
    {
        QTreeWidgetItem* item = new QTreeWidgetItem(user_tree_);
        item->setText(0, tr("No users configured"));
        item->setText(1, tr("Click 'Add User' to create users"));
    }
}

void MainWindow::onAddUser()
{
    showUserDialog(QString(), {}, false);
}

void MainWindow::onEditUser()
{
    QTreeWidgetItem* item = user_tree_ ? user_tree_->currentItem() : nullptr;
    if (!item)
    {
        warn(tr("No Selection"), tr("Please select a user to edit."));
        return;
    }
    const QString name = item->text(0);
    host::SystemSettings system_settings(settings_.filePath());
    const std::unique_ptr<base::UserList> users = system_settings.userList();
    for (const base::User& user : users->list())
    {
        if (user.name != name)
            continue;
        QList<uint32_t> sessions;
        for (uint32_t bit = 1; bit != 0 && bit <= user.sessions; bit <<= 1)
        {
            if (user.sessions & bit)
                sessions.append(bit);
        }
        showUserDialog(name, sessions, true);
        return;
    }
    warn(tr("Error"), tr("User not found in settings."));
}

void MainWindow::onDeleteUser()
{
    QTreeWidgetItem* item = user_tree_ ? user_tree_->currentItem() : nullptr;
    if (!item)
    {
        warn(tr("No Selection"), tr("Please select a user to delete."));
        return;
    }
    const QString name = item->text(0);
    if (QMessageBox::question(this, tr("Delete User"), tr("Are you sure you want to delete user '%1'?").arg(name),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    {
        return;
    }

    host::SystemSettings system_settings(settings_.filePath());
    const std::unique_ptr<base::UserList> users = system_settings.userList();
    // The seed key stays: the answers for unknown names must not change with the accounts.
    std::unique_ptr<base::UserList> kept = base::UserList::createEmpty();
    kept->setSeedKey(users->seedKey());
    bool removed = false;
    for (const base::User& user : users->list())
    {
        if (user.name == name)
            removed = true;
        else
            kept->add(user);
    }
    if (!removed)
    {
        warn(tr("Error"), tr("User not found in settings."));
        return;
    }
    system_settings.setUserList(*kept);
    if (!system_settings.save())
    {
        warn(tr("Error"), tr("Failed to delete user: %1").arg(tr("the settings file could not be written.")));
        return;
    }
    loadUsers();
    inform(tr("User Deleted"), tr("User '%1' has been deleted.").arg(name));
}

void MainWindow::showUserDialog(const QString& name, const QList<uint32_t>& sessions, bool editing)
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("userDialog"));
    dialog.setWindowTitle(editing ? tr("Edit User") : tr("Add User"));
    dialog.resize(400, 300);
    QVBoxLayout* layout = new QVBoxLayout(&dialog);

    layout->addWidget(new QLabel(tr("Username:"), &dialog));
    QLineEdit* name_edit = new QLineEdit(name, &dialog);
    name_edit->setObjectName(QStringLiteral("userNameEdit"));
    name_edit->setReadOnly(editing);
    layout->addWidget(name_edit);

    layout->addWidget(new QLabel(tr("Password:"), &dialog));
    QLineEdit* password_edit = new QLineEdit(&dialog);
    password_edit->setObjectName(QStringLiteral("userPasswordEdit"));
    password_edit->setEchoMode(QLineEdit::Password);
    if (editing)
        password_edit->setPlaceholderText(tr("Leave empty to keep current password"));
    layout->addWidget(password_edit);

    layout->addWidget(new QLabel(tr("Confirm Password:"), &dialog));
    QLineEdit* confirm_edit = new QLineEdit(&dialog);
    confirm_edit->setObjectName(QStringLiteral("userConfirmEdit"));
    confirm_edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(confirm_edit);

    QGroupBox* group = new QGroupBox(tr("Allowed Session Types"), &dialog);
    QVBoxLayout* group_layout = new QVBoxLayout(group);
    QList<std::pair<QCheckBox*, uint32_t>> boxes;
    for (const SessionTypeText& type : kUserSessionTypes)
    {
        QCheckBox* box = new QCheckBox(tr(type.box), group);
        box->setObjectName(QStringLiteral("sessionBox%1").arg(type.bit));
        box->setChecked(editing && sessions.contains(type.bit));
        group_layout->addWidget(box);
        boxes.append({ box, type.bit });
    }
    layout->addWidget(group);

    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->addStretch();
    QPushButton* ok = new QPushButton(tr("OK"), &dialog);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setStyleSheet(QStringLiteral("background-color: #28a745; color: white;"));
    QPushButton* cancel = new QPushButton(tr("Cancel"), &dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setStyleSheet(QStringLiteral("background-color: #dc3545; color: white;"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(ok, &QPushButton::clicked, &dialog, [&]() {
        UserDialogFields fields;
        fields.name = name_edit->text();
        fields.password = password_edit->text();
        fields.confirmation = confirm_edit->text();
        for (const auto& [box, bit] : boxes)
        {
            if (box->isChecked())
                fields.sessions |= bit;
        }
        if (saveUserFromDialog(&dialog, fields, name, editing))
            dialog.accept();
    });
    dialog.exec();
}

bool MainWindow::saveUserFromDialog(QWidget* dialog, const UserDialogFields& fields, const QString& original_name,
                                    bool editing)
{
    if (fields.name.isEmpty())
    {
        warnIn(dialog, tr("Validation Error"), tr("Username cannot be empty."));
        return false;
    }
    if (fields.password != fields.confirmation)
    {
        warnIn(dialog, tr("Validation Error"), tr("Passwords do not match."));
        return false;
    }
    if (!editing && fields.password.isEmpty())
    {
        warnIn(dialog, tr("Validation Error"), tr("Password is required for new users."));
        return false;
    }

    host::SystemSettings system_settings(settings_.filePath());
    const std::unique_ptr<base::UserList> users = system_settings.userList();

    base::User record;
    bool found = false;
    if (editing)
    {
        for (const base::User& user : users->list())
        {
            if (user.name == original_name)
            {
                record = user;
                found = true;
                break;
            }
        }
    }

    record.name = fields.name;
    // Only a new account starts enabled; an edit keeps the account's own state.
    if (!found)
        record.flags = base::User::FLAG_ENABLED;
    record.sessions = fields.sessions;
    if (!fields.password.isEmpty())
    {
        const base::User derived = base::User::create(fields.name, fields.password);
        if (!derived.isValid())
        {
            LOG(ERROR) << "Failed to save user: " << "Failed to generate password hash";
            critical(tr("Error"), tr("Failed to save user: %1").arg(tr("Failed to generate password hash")));
            return false;
        }
        record.group = derived.group;
        record.salt = derived.salt;
        record.verifier = derived.verifier;
    }

    QString title;
    QString text;
    if (editing && found)
    {
        std::unique_ptr<base::UserList> rebuilt = base::UserList::createEmpty();
        rebuilt->setSeedKey(users->seedKey());
        for (const base::User& user : users->list())
            rebuilt->add(user.name == original_name ? record : user);
        system_settings.setUserList(*rebuilt);
        title = tr("User Updated");
        text = tr("User has been updated.");
    }
    else
    {
        for (const base::User& user : users->list())
        {
            if (user.name == fields.name)
            {
                warnIn(dialog, tr("Error"), tr("User '%1' already exists.").arg(fields.name));
                return false;
            }
        }
        users->add(record);
        system_settings.setUserList(*users);
        title = tr("User Added");
        text = tr("User has been added.");
    }

    if (!system_settings.save())
    {
        LOG(ERROR) << "Failed to save user: " << "settings file not written";
        warnIn(dialog, tr("Error"),
               tr("Failed to save user: %1").arg(QDir::toNativeSeparators(system_settings.filePath())));
        return false;
    }
    informIn(dialog, title, text);
    loadUsers();
    return true;
}

void MainWindow::onRefreshPassword()
{
    LOG(INFO) << "onRefreshPassword called";
    if (host_server_)
    {
        LOG(WARNING) << "Using deprecated in-process mode for password refresh";
        host_server_->onChangeOneTimePassword();
        LOG(INFO) << "Requested password refresh from local server";
        return;
    }

    if (!service_connected_)
    {
        LOG(INFO) << "Service not connected, attempting to connect...";
        connectToService();
        QTimer::singleShot(2000, this, [this]() {
            if (service_connected_)
            {
                LOG(INFO) << "Connected to service, retrying password refresh";
                onRefreshPassword();
            }
            else
            {
                LOG(WARNING) << "Still not connected to service";
            }
        });
        return;
    }

    LOG(INFO) << "Current host status: " << host_status_;
    if (host_status_ != 1 && host_status_ != 2)
    {
        LOG(WARNING) << "Cannot refresh password: service not running (status: " << host_status_ << ")";
        warn(tr("Warning"),
             tr("Host service is not running (status: %1). Please start the service first.").arg(host_status_));
        return;
    }
    sendServiceCommand(all_in_one::UiControlCommand::GENERATE_PASSWORD);
    LOG(INFO) << "Requested password refresh from service via IPC (status: " << host_status_ << ")";
}
