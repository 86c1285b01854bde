#include "client/desktop/record_settings_dialog.h"

#include "base/logging.h"
#include "client/client_settings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace client {

namespace {

RecordSettingsDialog::DirectoryChooser g_directory_chooser;

QString trForm(const char* text)
{
    return QCoreApplication::translate("RecordSettingsDialog", text);
}

} // namespace

RecordSettingsDialog::RecordSettingsDialog(QWidget* parent)
    : QDialog(parent)
{
    LOG(INFO) << "Ctor";

    setObjectName(QStringLiteral("RecordSettingsDialog"));
    resize(406, 157);
    setWindowTitle(trForm("Recording Settings"));

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout_2"));

    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("groupBox"));
    group->setTitle(QString());
    auto* group_layout = new QVBoxLayout(group);
    group_layout->setObjectName(QStringLiteral("verticalLayout"));

    checkbox_autostart_ = new QCheckBox(trForm("Automatically start recording sessions on connection"), group);
    checkbox_autostart_->setObjectName(QStringLiteral("checkbox_autostart"));
    group_layout->addWidget(checkbox_autostart_);

    auto* label = new QLabel(trForm("Write path:"), group);
    label->setObjectName(QStringLiteral("label"));
    group_layout->addWidget(label);

    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("horizontalLayout"));
    edit_dir_ = new QLineEdit(group);
    edit_dir_->setObjectName(QStringLiteral("edit_dir"));
    edit_dir_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(edit_dir_);
    button_select_dir_ = new QPushButton(QStringLiteral("..."), group);
    button_select_dir_->setObjectName(QStringLiteral("button_select_dir"));
    button_select_dir_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(button_select_dir_);
    group_layout->addLayout(row);

    layout->addWidget(group);
    layout->addStretch();

    buttonbox_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonbox_->setObjectName(QStringLiteral("buttonbox"));
    if (QPushButton* cancel = buttonbox_->button(QDialogButtonBox::Cancel))
        cancel->setText(tr("Cancel"));
    layout->addWidget(buttonbox_);

    ClientSettings settings;
    checkbox_autostart_->setChecked(settings.recordSessions());
    edit_dir_->setText(settings.recordingPath());

    connect(buttonbox_, &QDialogButtonBox::clicked, this,
            &RecordSettingsDialog::onButtonBoxClicked);
    connect(button_select_dir_, &QPushButton::clicked, this,
            &RecordSettingsDialog::onSelectDirectory);

    QTimer::singleShot(0, this, [this]() {
        setFixedHeight(sizeHint().height());
        adjustSize();
    });
}

RecordSettingsDialog::~RecordSettingsDialog()
{
    LOG(INFO) << "Dtor";
}

// static
void RecordSettingsDialog::setDirectoryChooserForTesting(DirectoryChooser chooser)
{
    g_directory_chooser = std::move(chooser);
}

void RecordSettingsDialog::onSelectDirectory()
{
    LOG(INFO) << "[ACTION] Select directory";

    const QString caption = tr("Choose path");
    QString path;
    if (g_directory_chooser)
    {
        path = g_directory_chooser(this, caption, edit_dir_->text());
    }
    else
    {
        path = QFileDialog::getExistingDirectory(
            this, caption, edit_dir_->text(),
            QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    }

    if (path.isEmpty())
    {
        LOG(INFO) << "[ACTION] Directory selection rejected";
        return;
    }

    LOG(INFO) << "[ACTION] Directory selected:" << path;
    edit_dir_->setText(path);
}

void RecordSettingsDialog::onButtonBoxClicked(QAbstractButton* button)
{
    if (buttonbox_->standardButton(button) == QDialogButtonBox::Ok)
    {
        LOG(INFO) << "[ACTION] Accepted by user";
        ClientSettings settings;
        settings.setRecordSessions(checkbox_autostart_->isChecked());
        settings.setRecordingPath(edit_dir_->text());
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
