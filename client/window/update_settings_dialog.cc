#include "client/window/update_settings_dialog.h"

#include "base/logging.h"
#include "client/client_settings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace client {

UpdateSettingsDialog::UpdateSettingsDialog(QWidget* parent)
    : QDialog(parent)
{
    LOG(INFO) << "Ctor";

    setObjectName(QStringLiteral("UpdateSettingsDialog"));
    resize(309, 150);
    setWindowTitle(QCoreApplication::translate("UpdateSettingsDialog", "Update Settings"));

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout_2"));
    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* group_layout = new QVBoxLayout(group);
    group_layout->setObjectName(QStringLiteral("verticalLayout"));

    checkbox_check_updates_ = new QCheckBox(
        QCoreApplication::translate("UpdateSettingsDialog", "Check for updates on startup"), group);
    checkbox_check_updates_->setObjectName(QStringLiteral("checkbox_check_updates"));
    checkbox_custom_server_ = new QCheckBox(
        QCoreApplication::translate("UpdateSettingsDialog", "Use custom update server"), group);
    checkbox_custom_server_->setObjectName(QStringLiteral("checkbox_custom_server"));

    auto* server_layout = new QHBoxLayout();
    server_layout->setObjectName(QStringLiteral("horizontalLayout"));
    auto* label = new QLabel(QCoreApplication::translate("UpdateSettingsDialog", "Server:"), group);
    label->setObjectName(QStringLiteral("label"));
    edit_server_ = new QLineEdit(group);
    edit_server_->setObjectName(QStringLiteral("edit_server"));
    server_layout->addWidget(label);
    server_layout->addWidget(edit_server_);

    group_layout->addWidget(checkbox_check_updates_);
    group_layout->addWidget(checkbox_custom_server_);
    group_layout->addLayout(server_layout);
    group_layout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    button_box_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    button_box_->setObjectName(QStringLiteral("button_box"));
    button_box_->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));

    layout->addWidget(group);
    layout->addWidget(button_box_);

    ClientSettings settings;
    checkbox_check_updates_->setChecked(settings.checkUpdates());
    const QString server = settings.updateServer();
    edit_server_->setText(server);

    const bool custom = server != ClientSettings::defaultUpdateServer();
    checkbox_custom_server_->setChecked(custom);
    edit_server_->setEnabled(custom);

    connect(checkbox_custom_server_, &QCheckBox::toggled, this, &UpdateSettingsDialog::onCustomServerToggled);
    connect(button_box_, &QDialogButtonBox::clicked, this, &UpdateSettingsDialog::onButtonBoxClicked);
}

UpdateSettingsDialog::~UpdateSettingsDialog()
{
    LOG(INFO) << "Dtor";
}

void UpdateSettingsDialog::onCustomServerToggled(bool checked)
{
    LOG(INFO) << "[ACTION] Custom server checkbox:" << checked;
    edit_server_->setEnabled(checked);
    if (!checked)
        edit_server_->setText(ClientSettings::defaultUpdateServer());
}

void UpdateSettingsDialog::onButtonBoxClicked(QAbstractButton* button)
{
    if (button_box_->standardButton(button) == QDialogButtonBox::Ok)
    {
        LOG(INFO) << "[ACTION] Accepted by user";
        ClientSettings settings;
        settings.setCheckUpdates(checkbox_check_updates_->isChecked());
        settings.setUpdateServer(edit_server_->text().toLower());
        accept();
    }
    else
    {
        LOG(INFO) << "[ACTION] Rejected by user";
        reject();
    }
    close();
}

} // namespace client
