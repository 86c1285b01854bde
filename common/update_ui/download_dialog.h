// The small modal progress window of a package download: it runs an HttpFileDownloader and
// writes the package into the caller's open file. It ends accepted once the file holds the
// whole package, and rejected on cancel, on a download error or when the file cannot be
// written (each failure with a warning box). GUI thread.

#ifndef COMMON_UPDATE_UI_DOWNLOAD_DIALOG_H
#define COMMON_UPDATE_UI_DOWNLOAD_DIALOG_H

#include <QByteArray>
#include <QDialog>

#include <memory>

class QFile;

namespace Ui {
class DownloadDialog;
} // namespace Ui

namespace common {

class HttpFileDownloader;

class DownloadDialog final : public QDialog
{
    Q_OBJECT

public:
    // |file| is open for writing and must outlive the dialog; the dialog only writes it.
    DownloadDialog(const QString& url, QFile* file, QWidget* parent = nullptr);
    ~DownloadDialog() final;

    // The package's detached signature, once the dialog has been accepted.
    const QByteArray& signature() const { return signature_; }

public Q_SLOTS:
    void onFileDownloaderError(int error_code);
    void onFileDownloaderCompleted();
    void onFileDownloaderProgress(int percentage);

private:
    std::unique_ptr<Ui::DownloadDialog> ui;
    std::unique_ptr<HttpFileDownloader> downloader_;
    QFile* file_;
    QByteArray signature_;

    Q_DISABLE_COPY_MOVE(DownloadDialog)
};

} // namespace common

#endif // COMMON_UPDATE_UI_DOWNLOAD_DIALOG_H
