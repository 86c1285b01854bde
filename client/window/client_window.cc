#include "client/window/client_window.h"

#include "base/codec/video_codecs.h"
#include "base/gui/gui_application.h"
#include "base/host_port.h"
#include "base/logging.h"
#include "client/client_settings.h"
#include "client/window/client_settings_dialog.h"
#include "client/desktop/desktop_config_dialog.h"
#include "client/desktop/session_windows.h"
#include "client/router_settings.h"
#include "client/session_window.h"
#include "client/window/update_settings_dialog.h"
#include "common/about/about_dialog.h"
#include "common/ui/language_action.h"
#include "common/session_type.h"
#include "common/ui/session_type_box.h"
#include "common/update/update_checker.h"
#include "common/update_ui/update_dialog.h"
#include "common/update/update_info.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace client {

namespace {

constexpr uint32_t kDesktopManage = 1;
constexpr uint32_t kDesktopView = 2;
const char kComboStyle[] =
    "QComboBox {border: 1px solid #CDCDCD;border-radius: 3px;padding: 3px;}"
    "QComboBox::drop-down {subcontrol-origin: padding;subcontrol-position: top right;"
    "border-left-width: 1px;border-left-color: #E1E8EE;border-left-style: solid;"
    "border-top-right-radius: 3px;border-bottom-right-radius: 3px;width: 25px;}"
    "QComboBox::drop-down::hover {background: #E9E9E9;}"
    "QComboBox::drop-down::pressed {background: #CDCDCD;}"
    "QComboBox::down-arrow {image: url(:/img/expand-arrow.svg);background-repeat: no-repeat;"
    "background-position: center center;width: 10px;height: 10px;}";

bool isDigitsOnly(const QString& text)
{
    for (QChar c : text)
    {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString formText(const char* text)
{
    return QCoreApplication::translate("ClientWindow", text);
}

} // namespace

ClientWindow::ClientWindow(QWidget* parent)
    : QMainWindow(parent),
      connector_(&ClientWindow::openSessionWindow)
{
    LOG(INFO) << "Ctor";
    ClientSettings settings;

    setObjectName(QStringLiteral("ClientWindow"));
    resize(305, 235);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    label_address_ = new QLabel(central);
    label_address_->setObjectName(QStringLiteral("label_address"));
    combo_address_ = new QComboBox(central);
    combo_address_->setObjectName(QStringLiteral("combo_address"));
    combo_address_->setEditable(true);
    label_session_type_ = new QLabel(central);
    label_session_type_->setObjectName(QStringLiteral("label_session_type"));
    combo_session_type_ = new QComboBox(central);
    combo_session_type_->setObjectName(QStringLiteral("combo_session_type"));
    combo_session_type_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    button_session_config_ = new QPushButton(central);
    button_session_config_->setObjectName(QStringLiteral("button_session_config"));
    button_session_config_->setIcon(QIcon(QStringLiteral(":/img/settings.svg")));
    button_session_config_->setIconSize(QSize(24, 24));
    button_session_config_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button_connect_ = new QPushButton(central);
    button_connect_->setObjectName(QStringLiteral("button_connect"));
    button_connect_->setIconSize(QSize(24, 24));
    button_connect_->setAutoDefault(true);
    button_connect_->setDefault(true);

    layout->addWidget(label_address_);
    layout->addWidget(combo_address_);
    layout->addWidget(label_session_type_);
    auto* type_row = new QHBoxLayout();
    type_row->addWidget(combo_session_type_);
    type_row->addWidget(button_session_config_);
    layout->addLayout(type_row);
    auto* button_row = new QHBoxLayout();
    button_row->addStretch();
    button_row->addWidget(button_connect_);
    layout->addLayout(button_row);
    setCentralWidget(central);

    menu_kelto_ = menuBar()->addMenu(QStringLiteral("Kelto"));
    menu_kelto_->setObjectName(QStringLiteral("menu_kelto"));
    action_settings_ = menu_kelto_->addAction(QString());
    action_settings_->setObjectName(QStringLiteral("action_settings"));
    action_clear_history_ = menu_kelto_->addAction(QString());
    action_clear_history_->setObjectName(QStringLiteral("action_clear_history"));
    menu_kelto_->addSeparator();
    action_exit_ = menu_kelto_->addAction(QString());
    action_exit_->setObjectName(QStringLiteral("action_exit"));

    menu_language_ = menuBar()->addMenu(QString());
    menu_language_->setObjectName(QStringLiteral("menu_language"));
    menu_language_->addSeparator();

    menu_help_ = menuBar()->addMenu(QString());
    menu_help_->setObjectName(QStringLiteral("menu_help"));
    action_check_for_updates_ = menu_help_->addAction(QString());
    action_check_for_updates_->setObjectName(QStringLiteral("action_check_for_updates"));
    action_update_settings_ = menu_help_->addAction(QString());
    action_update_settings_->setObjectName(QStringLiteral("action_update_settings"));
    menu_help_->addSeparator();
    action_about_ = menu_help_->addAction(QString());
    action_about_->setObjectName(QStringLiteral("action_about"));

    retranslateUi();
    createLanguageMenu(settings.locale());
    reloadSessionTypes();

    combo_address_->addItems(settings.addressList());
    combo_address_->setCurrentIndex(0);

    connect(combo_address_->lineEdit(), &QLineEdit::returnPressed, this, &ClientWindow::connectToHost);
    connect(menu_language_, &QMenu::triggered, this, &ClientWindow::onLanguageChanged);
    connect(action_settings_, &QAction::triggered, this, &ClientWindow::onSettings);
    connect(action_about_, &QAction::triggered, this, &ClientWindow::onAbout);
    connect(action_exit_, &QAction::triggered, this, &ClientWindow::close);
    connect(action_clear_history_, &QAction::triggered, this, &ClientWindow::onClearHistory);
    connect(combo_session_type_, &QComboBox::currentIndexChanged, this, &ClientWindow::sessionTypeChanged);
    connect(button_session_config_, &QPushButton::clicked, this, &ClientWindow::sessionConfigButtonPressed);
    connect(button_connect_, &QPushButton::clicked, this, &ClientWindow::connectToHost);
    connect(action_check_for_updates_, &QAction::triggered, this, &ClientWindow::onCheckUpdates);
    connect(action_update_settings_, &QAction::triggered, this, [this]() {
        LOG(INFO) << "[ACTION] Update settings dialog";
        UpdateSettingsDialog(this).exec();
    });

    if (settings.checkUpdates())
    {
        update_checker_ = std::make_unique<common::UpdateChecker>();
        update_checker_->setUpdateServer(settings.updateServer());
        update_checker_->setPackageName(QStringLiteral("client"));
        connect(update_checker_.get(), &common::UpdateChecker::sig_checkedFinished,
                this, &ClientWindow::onUpdateCheckedFinished);
        LOG(INFO) << "Start update checker";
        update_checker_->start();
    }

    if (auto* application = qobject_cast<base::GuiApplication*>(QCoreApplication::instance()))
        connect(application, &base::GuiApplication::sig_themeChanged, this, &ClientWindow::onThemeChanged);
    onThemeChanged();

    combo_address_->setFocus();
    setFixedHeight(sizeHint().height());
}

ClientWindow::~ClientWindow()
{
    LOG(INFO) << "Dtor";
    update_checker_.reset();
}

void ClientWindow::retranslateUi()
{
    setWindowTitle(formText("Kelto Client"));
    label_address_->setText(formText("ID / Address"));
    label_session_type_->setText(formText("Session Type"));
    button_connect_->setText(formText("Connect"));
    menu_language_->setTitle(formText("Language"));
    menu_help_->setTitle(formText("Help"));
    action_settings_->setText(formText("Settings..."));
    action_clear_history_->setText(formText("Clear history"));
    action_exit_->setText(formText("Exit"));
    action_check_for_updates_->setText(formText("Check for updates..."));
    action_update_settings_->setText(formText("Update Settings"));
    action_about_->setText(formText("About"));
}

void ClientWindow::createLanguageMenu(const QString& locale)
{
    auto* group = new QActionGroup(this);
    group->setExclusive(true);

    auto* application = qobject_cast<base::GuiApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    for (const base::TranslationLoader::Locale& entry : application->localeList())
    {
        auto* action = new common::LanguageAction(entry.code, entry.name, this);
        action->setCheckable(true);
        action->setChecked(entry.code == locale);
        group->addAction(action);
        menu_language_->addAction(action);
    }
}

void ClientWindow::reloadSessionTypes()
{
    const uint32_t stored = ClientSettings().sessionType();

    const QSignalBlocker blocker(combo_session_type_);
    combo_session_type_->clear();
    common::addSessionTypeItems(combo_session_type_);

    const int index = combo_session_type_->findData(stored);
    if (index >= 0)
    {
        combo_session_type_->setCurrentIndex(index);
        sessionTypeChanged(index);
    }
}

void ClientWindow::sessionTypeChanged(int item_index)
{
    const uint32_t type = combo_session_type_->itemData(item_index).toUInt();
    LOG(INFO) << "[ACTION] Session type changed:" << common::sessionTypeToString(type);
    button_session_config_->setEnabled(type == kDesktopManage || type == kDesktopView);
    ClientSettings().setSessionType(type);
}

void ClientWindow::sessionConfigButtonPressed()
{
    LOG(INFO) << "[ACTION] Session config button";
    const uint32_t type = combo_session_type_->currentData().toUInt();
    if (type != kDesktopManage && type != kDesktopView)
        return;

    ClientSettings settings;
    const proto::desktop::Config config =
        type == kDesktopManage ? settings.desktopManageConfig() : settings.desktopViewConfig();
    DesktopConfigDialog dialog(static_cast<proto::peer::SessionType>(type), config, base::supportedVideoEncodings(), this);

    proto::desktop::Config edited = config;
    connect(&dialog, &DesktopConfigDialog::sig_configChanged, this,
            [&edited](const proto::desktop::Config& changed) { edited = changed; });
    if (dialog.exec() != QDialog::Accepted)
        return;

    if (type == kDesktopManage)
        settings.setDesktopManageConfig(edited);
    else
        settings.setDesktopViewConfig(edited);
}

void ClientWindow::connectToHost()
{
    LOG(INFO) << "[ACTION] Connect to host";
    const RouterConfig router_config = RouterSettings().routerConfig();
    Config config;

    const QString text = combo_address_->currentText();
    if (text.isEmpty())
    {
        // An empty entry would otherwise read as host ID 0.
        LOG(ERROR) << "Invalid computer address";
        QMessageBox::warning(this, tr("Warning"), tr("An invalid computer address was entered."),
                             QMessageBox::Ok);
        combo_address_->setFocus();
        return;
    }

    if (isDigitsOnly(text))
    {
        LOG(INFO) << "Relay connection selected";
        if (router_config.address.isEmpty() || router_config.port == 0 ||
            router_config.username.isEmpty() || router_config.password.isEmpty())
        {
            LOG(ERROR) << "Router not configured";
            QMessageBox::warning(this, tr("Warning"),
                                 tr("A host ID was entered, but the router was not configured. You "
                                    "need to configure your router before connecting."),
                                 QMessageBox::Ok);
            return;
        }
        config.address_or_id = text;
        config.router_config = router_config;
    }
    else
    {
        LOG(INFO) << "Direct connection selected";
        const base::HostPort host_port = base::HostPort::fromString(text, Config::kDefaultHostPort);
        QHostAddress address;
        const bool valid = host_port.port() != 0 &&
            (address.setAddress(host_port.host()) || base::isValidHostName(host_port.host()));
        if (!valid)
        {
            LOG(ERROR) << "Invalid computer address";
            QMessageBox::warning(this, tr("Warning"), tr("An invalid computer address was entered."),
                                 QMessageBox::Ok);
            combo_address_->setFocus();
            return;
        }
        config.address_or_id = host_port.host();
        config.port = host_port.port();
    }

    const int existing = combo_address_->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (existing >= 0)
        combo_address_->removeItem(existing);
    combo_address_->insertItem(0, text);
    combo_address_->setCurrentIndex(0);

    QStringList history;
    for (int i = 0; i < std::min(combo_address_->count(), kMaxHistorySize); ++i)
        history.append(combo_address_->itemText(i));

    ClientSettings settings;
    settings.setAddressList(history);

    config.session_type = combo_session_type_->currentData().toUInt();
    config.display_name = settings.displayName();

    if (!connector_(config))
        LOG(ERROR) << "Unable to connect to host";
}

// static
bool ClientWindow::openSessionWindow(const Config& config)
{
    // The client keeps the desktop configurations; port forwarding, whose ports only a
    // computer's settings give, is not opened from here.
    ClientSettings settings;
    proto::address_book::SessionConfig session_config;
    *session_config.mutable_desktop_manage() = settings.desktopManageConfig();
    *session_config.mutable_desktop_view() = settings.desktopViewConfig();
    const SessionWindowType* entry = findSessionWindowType(config.session_type);
    SessionWindow* window = entry && entry->from_client_window ? entry->create(session_config) : nullptr;

    if (!window)
    {
        LOG(ERROR) << "Session window not created";
        return false;
    }

    window->setAttribute(Qt::WA_DeleteOnClose);
    if (!window->connectToHost(config))
    {
        window->close();
        return false;
    }
    return true;
}

void ClientWindow::onClearHistory()
{
    LOG(INFO) << "[ACTION] Clear history";
    QMessageBox question(QMessageBox::Question, tr("Confirmation"),
                         tr("Are you sure you want to clear your connection history?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.button(QMessageBox::Yes)->setText(tr("Yes"));
    question.button(QMessageBox::No)->setText(tr("No"));
    if (question.exec() == QMessageBox::Yes)
    {
        LOG(INFO) << "[ACTION] Accepted by user";
        ClientSettings().setAddressList(QStringList());
        combo_address_->clear();
    }
    else
    {
        LOG(INFO) << "[ACTION] Rejected by user";
    }
}

void ClientWindow::onLanguageChanged(QAction* action)
{
    auto* language_action = qobject_cast<common::LanguageAction*>(action);
    if (!language_action)
        return;
    const QString locale = language_action->locale();
    LOG(INFO) << "[ACTION] Language changed:" << locale;
    ClientSettings().setLocale(locale);
    if (auto* application = qobject_cast<base::GuiApplication*>(QCoreApplication::instance()))
        application->setLocale(locale);
    retranslateUi();
    reloadSessionTypes();
}

void ClientWindow::onSettings()
{
    LOG(INFO) << "[ACTION] Settings button";
    ClientSettingsDialog(this).exec();
}

void ClientWindow::onAbout()
{
    LOG(INFO) << "[ACTION] About button";
    common::AboutDialog(tr("Kelto Client"), this).exec();
}

void ClientWindow::onCheckUpdates()
{
    LOG(INFO) << "[ACTION] Check updates";
    ClientSettings settings;
    common::UpdateDialog dialog(settings.updateServer(), QStringLiteral("client"), this);
    dialog.setPublisherKey(settings.updatePublisherKey());
    dialog.exec();
}

void ClientWindow::onUpdateCheckedFinished(const QByteArray& result)
{
    if (result.isEmpty())
    {
        LOG(ERROR) << "Error while retrieving update information";
    }
    else
    {
        const common::UpdateInfo info = common::UpdateInfo::fromXml(result);
        if (!info.isValid())
        {
            LOG(INFO) << "No updates available";
        }
        else if (info.isNewerThanCurrent())
        {
            LOG(INFO) << "New version available:" << info.version().toString();
            common::UpdateDialog dialog(info, this);
            dialog.setPublisherKey(ClientSettings().updatePublisherKey());
            dialog.exec();
        }
    }

    QTimer::singleShot(0, this, [this]() {
        LOG(INFO) << "Destroy update checker";
        update_checker_.reset();
    });
}

void ClientWindow::onThemeChanged()
{
    combo_address_->setStyleSheet(QLatin1String(kComboStyle));
    combo_session_type_->setStyleSheet(QLatin1String(kComboStyle));
    label_address_->setStyleSheet(QStringLiteral("QLabel { font: bold 11px; }"));
    label_session_type_->setStyleSheet(QStringLiteral("QLabel { font: bold 11px; }"));
    button_session_config_->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 4px 4px 4px; }"));
    button_connect_->setStyleSheet(QStringLiteral("QPushButton {font: bold 11px;padding: 5px 25px 5px 25px;}"));
    reloadSessionTypes();
}

void ClientWindow::closeEvent(QCloseEvent* event)
{
    LOG(INFO) << "Close event detected";
    QCoreApplication::quit();
    QMainWindow::closeEvent(event);
}

} // namespace client
