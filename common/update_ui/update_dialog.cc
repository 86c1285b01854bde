#include "common/update_ui/update_dialog.h"

#include "base/logging.h"
#include "common/update_ui/download_dialog.h"
#include "common/update/update_checker.h"
#include "common/update/update_installer.h"
#include "ui_update_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

namespace common {

UpdateDialog::UpdateDialog(const QString& update_server, const QString& package_name, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::UpdateDialog>())
{
    LOG(INFO) << "Ctor";
    initialize();

    ui->label_available->setText(tr("Receiving information..."));

    checker_ = std::make_unique<UpdateChecker>();
    checker_->setUpdateServer(update_server);
    checker_->setPackageName(package_name);
    connect(checker_.get(), &UpdateChecker::sig_checkedFinished,
            this, &UpdateDialog::onUpdateCheckedFinished);
    checker_->start();
}

UpdateDialog::UpdateDialog(const UpdateInfo& info, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::UpdateDialog>()),
      update_info_(info)
{
    LOG(INFO) << "Ctor";
    initialize();
    showOffer();
}

UpdateDialog::~UpdateDialog()
{
    LOG(INFO) << "Dtor";
    checker_.reset();
}

void UpdateDialog::initialize()
{
    ui->setupUi(this);
    ui->label_icon->setPixmap(QIcon(QStringLiteral(":/img/restart.svg")).pixmap(32, 32));

    connect(ui->button_update, &QPushButton::clicked, this, &UpdateDialog::onUpdateNow);
    connect(ui->button_close, &QPushButton::clicked, this, &UpdateDialog::close);

    ui->label_current->setText(UpdateInfo::currentVersion().toString());
}

void UpdateDialog::showOffer()
{
    ui->label_available->setText(update_info_.version().toString());
    const QString url = QUrl(update_info_.url()).toString();
    ui->label_url->setText(QStringLiteral("<a href='%1'>%1</a>").arg(url.toHtmlEscaped()));
    ui->edit_description->setText(update_info_.description());
    ui->button_update->setEnabled(true);
}

void UpdateDialog::onUpdateCheckedFinished(const QByteArray& result)
{
    // A result already queued when the check was stopped belongs to no check any more.
    if (!checker_)
        return;

    if (result.isEmpty())
    {
        LOG(ERROR) << "Error while retrieving update information";
        ui->label_available->setText(tr("Unknown"));
        ui->edit_description->setText(tr("Error retrieving update information."));
    }
    else
    {
        update_info_ = UpdateInfo::fromXml(result);
        if (update_info_.isNewerThanCurrent())
        {
            LOG(INFO) << "New version available:" << update_info_.version().toString();
            showOffer();
        }
        else
        {
            if (update_info_.isValid())
                LOG(INFO) << "New version less then current:" << update_info_.version().toString();
            else
                LOG(INFO) << "No updates available";
            ui->label_available->setText(UpdateInfo::currentVersion().toString());
            ui->edit_description->setText(tr("No updates available."));
        }
    }

    QTimer::singleShot(0, this, [this]() {
        LOG(INFO) << "Destroy update checker";
        checker_.reset();
    });
}

void UpdateDialog::onUpdateNow()
{
    LOG(INFO) << "[ACTION] Update now";

    QString message = QStringLiteral("%1<br/><b>%2</b><br/><b>%3</b><br/>%4")
        .arg(tr("An update will be downloaded. After the download is complete, the "
                "application will automatically close."),
             tr("All connected sessions will be terminated. You cannot establish a "
                "connection until the update is complete."),
             tr("All unsaved data will be lost."),
             tr("Continue?"));

    QMessageBox question(QMessageBox::Question, tr("Confirmation"), message,
                         QMessageBox::Yes | QMessageBox::No, this);
    question.button(QMessageBox::Yes)->setText(tr("Yes"));
    question.button(QMessageBox::No)->setText(tr("No"));
    if (question.exec() != QMessageBox::Yes)
        return;

    LOG(INFO) << "[ACTION] Update confirmed by user";

    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/kelto-XXXXXX.deb"));
    if (!file.open())
    {
        LOG(ERROR) << "Unable to open file:" << file.errorString();
        QMessageBox::warning(this, tr("Warning"),
                             tr("An error occurred while installing the update: %1").arg(file.errorString()),
                             QMessageBox::Ok);
        return;
    }

    DownloadDialog download(update_info_.url(), &file, this);
    if (download.exec() != QDialog::Accepted)
    {
        file.close();
        return;
    }

    file.setAutoRemove(false);
    file.close();
    const QString path = file.fileName();

    QString error;
    if (!UpdateInstaller::verifyPackage(path, download.signature(), publisher_key_, &error))
    {
        if (!QFile::remove(path))
            LOG(ERROR) << "Unable to remove file:" << path;
        QMessageBox::warning(this, tr("Warning"),
                             tr("An error occurred while installing the update: %1").arg(error),
                             QMessageBox::Ok);
        return;
    }

    if (UpdateInstaller::startElevated(path))
    {
        LOG(INFO) << "msiexec is started";
        QCoreApplication::quit();
        return;
    }

    LOG(ERROR) << "Unable to start msiexec process";
    if (!QFile::remove(path))
        LOG(ERROR) << "Unable to remove file:" << path;
}

void UpdateDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
    {
        LOG(INFO) << "[ACTION] Escape key pressed";
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void UpdateDialog::closeEvent(QCloseEvent* event)
{
    LOG(INFO) << "Close event";
    if (checker_)
    {
        LOG(INFO) << "Distroy checker...";
        ui->label_available->setText(tr("Cancel checking for updates. Please wait."));
        ui->button_close->setEnabled(false);
        checker_.reset();
    }
    QDialog::closeEvent(event);
}

} // namespace common
