#include "console/fast_connect_dialog.h"

#include "base/codec/video_codecs.h"
#include "base/host_port.h"
#include "base/logging.h"
#include "client/desktop/desktop_config_dialog.h"
#include "client/session_window.h"
#include "console/computer_item.h"
#include "console/console_settings.h"
#include "console/desktop_defaults.h"
#include "console/session_pages.h"
#include "client/desktop/session_windows.h"
#include "common/ui/window_place.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace console {

namespace {

constexpr int kStateStreamVersion = QDataStream::Qt_5_13;

QByteArray serialize(const google::protobuf::MessageLite& message)
{
    return QByteArray::fromStdString(message.SerializeAsString());
}

} // namespace

FastConnectDialog::FastConnectDialog(QWidget* parent, const QString& key_text,
                                     const proto::address_book::ComputerGroupConfig& book_defaults,
                                     const std::optional<client::RouterConfig>& router)
    : QDialog(parent),
      key_text_(key_text),
      defaults_(book_defaults),
      router_(router),
      window_factory_(&client::createSessionWindow)
{
    LOG(INFO) << "Ctor";
    setWindowTitle(tr("Fast Connect"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    combo_address_ = new QComboBox(this);
    combo_address_->setObjectName(QStringLiteral("combo_address"));
    combo_address_->setEditable(true);
    combo_session_type_ = new QComboBox(this);
    combo_session_type_->setObjectName(QStringLiteral("combo_session_type"));
    button_session_config_ = new QPushButton(tr("Session Settings"), this);
    button_session_config_->setObjectName(QStringLiteral("button_session_config"));
    form->addRow(tr("Address / ID:"), combo_address_);
    form->addRow(tr("Session Type:"), combo_session_type_);
    form->addRow(QString(), button_session_config_);
    layout->addLayout(form);
    checkbox_credentials_ = new QCheckBox(tr("Use credentials from address book"), this);
    checkbox_credentials_->setObjectName(QStringLiteral("checkbox_credentials"));
    checkbox_config_ = new QCheckBox(tr("Use session parameters from address book"), this);
    checkbox_config_->setObjectName(QStringLiteral("checkbox_config"));
    layout->addWidget(checkbox_credentials_);
    layout->addWidget(checkbox_config_);
    button_box_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(button_box_);

    fillDesktopManageDefaults(&desktop_manage_);
    fillDesktopViewDefaults(&desktop_view_);
    readState();

    addSessionTypeItems(combo_session_type_);
    combo_address_->addItems(history_);

    connect(combo_session_type_, &QComboBox::currentIndexChanged, this, &FastConnectDialog::sessionTypeChanged);
    connect(button_session_config_, &QPushButton::clicked, this, &FastConnectDialog::sessionConfigButtonPressed);
    connect(button_box_, &QDialogButtonBox::clicked, this, &FastConnectDialog::onButtonBoxClicked);
    connect(checkbox_config_, &QCheckBox::toggled, this,
            [this] { sessionTypeChanged(combo_session_type_->currentIndex()); });

    const int index = combo_session_type_->findData(session_type_);
    combo_session_type_->setCurrentIndex(index >= 0 ? index : 0);
    sessionTypeChanged(combo_session_type_->currentIndex());
    combo_address_->setFocus();
}

FastConnectDialog::~FastConnectDialog()
{
    LOG(INFO) << "Dtor";
    writeState();
}

QString FastConnectDialog::settingsKey() const
{
    return QStringLiteral("FastConnect/") + key_text_;
}

void FastConnectDialog::readState()
{
    const QByteArray state = consoleSettings()->value(settingsKey()).toByteArray();
    if (state.isEmpty())
        return;
    QDataStream stream(state);
    stream.setVersion(kStateStreamVersion);
    QStringList history;
    qint32 session_type = 0;
    QByteArray manage;
    QByteArray view;
    bool credentials = false;
    bool config = false;
    QByteArray port_forwarding;
    stream >> history >> session_type >> manage >> view >> credentials >> config >> port_forwarding;
    if (stream.status() != QDataStream::Ok)
        return;
    history_ = history.mid(0, kMaxHistorySize);
    session_type_ = session_type;
    desktop_manage_.ParseFromArray(manage.constData(), static_cast<int>(manage.size()));
    desktop_view_.ParseFromArray(view.constData(), static_cast<int>(view.size()));
    port_forwarding_.ParseFromArray(port_forwarding.constData(), static_cast<int>(port_forwarding.size()));
    checkbox_credentials_->setChecked(credentials);
    checkbox_config_->setChecked(config);
}

void FastConnectDialog::writeState()
{
    QByteArray state;
    QDataStream stream(&state, QIODevice::WriteOnly);
    stream.setVersion(kStateStreamVersion);
    stream << history_ << static_cast<qint32>(session_type_) << serialize(desktop_manage_) << serialize(desktop_view_)
           << checkbox_credentials_->isChecked() << checkbox_config_->isChecked() << serialize(port_forwarding_);
    consoleSettings()->setValue(settingsKey(), state);
}

QStringList FastConnectDialog::updatedHistory(const QStringList& history, const QString& address)
{
    QStringList result = history;
    result.removeAll(address);
    result.prepend(address);
    return result.mid(0, kMaxHistorySize);
}

void FastConnectDialog::sessionTypeChanged(int item_index)
{
    session_type_ = combo_session_type_->itemData(item_index).toInt();
    LOG(INFO) << "[ACTION] Session type changed:"
              << QString::fromStdString(proto::peer::SessionType_Name(
                     static_cast<proto::peer::SessionType>(session_type_)));
    const bool desktop = session_type_ == proto::peer::SESSION_TYPE_DESKTOP_MANAGE ||
                         session_type_ == proto::peer::SESSION_TYPE_DESKTOP_VIEW;
    button_session_config_->setEnabled(!checkbox_config_->isChecked() && desktop);
}

void FastConnectDialog::sessionConfigButtonPressed()
{
    LOG(INFO) << "[ACTION] Session config button pressed";
    const bool manage = session_type_ == proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
    if (!manage && session_type_ != proto::peer::SESSION_TYPE_DESKTOP_VIEW)
        return;
    proto::desktop::Config& config = manage ? desktop_manage_ : desktop_view_;
    client::DesktopConfigDialog dialog(static_cast<proto::peer::SessionType>(session_type_), config,
                                       base::supportedVideoEncodings(), this);
    proto::desktop::Config changed = config;
    connect(&dialog, &client::DesktopConfigDialog::sig_configChanged, this,
            [&changed](const proto::desktop::Config& value) { changed = value; });
    if (dialog.exec() == QDialog::Accepted)
        config = changed;
}

void FastConnectDialog::onButtonBoxClicked(QAbstractButton* button)
{
    if (button_box_->standardButton(button) == QDialogButtonBox::Cancel)
    {
        LOG(INFO) << "[ACTION] Rejected by user";
        reject();
        close();
        return;
    }
    LOG(INFO) << "[ACTION] Accepted by user";
    const QString text = combo_address_->currentText();

    client::Config config;
    if (isHostId(text))
    {
        if (!router_)
        {
            LOG(ERROR) << "Router not configured";
            showWarningBox(this, tr("Connection by ID is specified but the router is not configured. Check the "
                                    "parameters of the router in the properties of the address book."));
            return;
        }
        LOG(INFO) << "Relay connection selected";
        config.address_or_id = text;
        config.port = client::Config::kDefaultHostPort;
    }
    else
    {
        LOG(INFO) << "Direct connection selected";
        const base::HostPort host_port = base::HostPort::fromString(text, client::Config::kDefaultHostPort);
        if (!host_port.isValidHost())
        {
            LOG(ERROR) << "Invalid address entered";
            showWarningBox(this, tr("An invalid computer address was entered."));
            combo_address_->setFocus();
            return;
        }
        config.address_or_id = host_port.host();
        config.port = host_port.port();
    }

    const uint32_t session_type = combo_session_type_->currentData().toUInt();
    config.session_type = session_type;
    if (checkbox_credentials_->isChecked())
    {
        config.username = QString::fromStdString(defaults_.username());
        config.password = QString::fromStdString(defaults_.password());
    }
    config.router_config = router_;

    const int existing = combo_address_->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (existing >= 0)
        combo_address_->removeItem(existing);
    combo_address_->insertItem(0, text);
    combo_address_->setCurrentIndex(0);
    history_ = updatedHistory(history_, text);

    proto::address_book::SessionConfig session_config;
    if (checkbox_config_->isChecked())
    {
        session_config = defaults_.session_config();
    }
    else
    {
        *session_config.mutable_desktop_manage() = desktop_manage_;
        *session_config.mutable_desktop_view() = desktop_view_;
        *session_config.mutable_port_forwarding() = port_forwarding_;
    }
    client::SessionWindow* window = window_factory_ ? window_factory_(session_type, session_config) : nullptr;
    if (!window)
        return;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog goes once the session starts: the window opens over the one the dialog came from.
    common::placeOver(window, parentWidget() ? parentWidget() : this);
    if (!window->connectToHost(config))
    {
        LOG(ERROR) << "Unable to connect";
        window->close();
        return;
    }
    LOG(INFO) << "Close fast connect dialog";
    accept();
    close();
}

} // namespace console
