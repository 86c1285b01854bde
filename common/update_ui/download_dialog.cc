#include "common/update_ui/download_dialog.h"

#include "base/logging.h"
#include "common/update/http_file_downloader.h"
#include "ui_download_dialog.h"

#include <QFile>
#include <QMessageBox>
#include <QPushButton>

namespace common {

DownloadDialog::DownloadDialog(const QString& url, QFile* file, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::DownloadDialog>()),
      downloader_(std::make_unique<HttpFileDownloader>()),
      file_(file)
{
    LOG(INFO) << "Ctor";
    ui->setupUi(this);

    if (QPushButton* cancel = ui->button_box->button(QDialogButtonBox::Cancel))
        cancel->setText(tr("Cancel"));

    connect(ui->button_box, &QDialogButtonBox::clicked, this, [this]() {
        LOG(INFO) << "[ACTION] Cancel downloading";
        reject();
        close();
    });

    connect(downloader_.get(), &HttpFileDownloader::sig_downloadError,
            this, &DownloadDialog::onFileDownloaderError);
    connect(downloader_.get(), &HttpFileDownloader::sig_downloadCompleted,
            this, &DownloadDialog::onFileDownloaderCompleted);
    connect(downloader_.get(), &HttpFileDownloader::sig_downloadProgress,
            this, &DownloadDialog::onFileDownloaderProgress);

    downloader_->setUrl(url);
    downloader_->start();
}

DownloadDialog::~DownloadDialog()
{
    LOG(INFO) << "Dtor";
    downloader_.reset();
}

void DownloadDialog::onFileDownloaderError(int error_code)
{
    LOG(ERROR) << "Error while downloading update:" << error_code;
    QMessageBox::warning(this, tr("Warning"),
                         tr("An error occurred while downloading the update: %1").arg(error_code),
                         QMessageBox::Ok);
    reject();
    close();
}

void DownloadDialog::onFileDownloaderCompleted()
{
    LOG(INFO) << "File downloaded";

    const QByteArray& data = downloader_->data();
    const bool written = file_->write(data) == data.size() && file_->flush();
    if (!written)
    {
        // Reported here: an incomplete package must not go on to be verified and installed.
        LOG(ERROR) << "Unable to write file:" << file_->errorString();
        QMessageBox::warning(this, tr("Warning"),
                             tr("An error occurred while downloading the update: %1")
                                 .arg(file_->errorString()),
                             QMessageBox::Ok);
        reject();
        close();
        return;
    }

    signature_ = downloader_->signature();
    accept();
    close();
}

void DownloadDialog::onFileDownloaderProgress(int percentage)
{
    ui->progress_bar->setValue(percentage);
}

} // namespace common
