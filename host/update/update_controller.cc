#include "host/update/update_controller.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "common/update/http_file_downloader.h"
#include "common/update/update_checker.h"
#include "common/update/update_info.h"
#include "common/update/update_installer.h"
#include "host/host_storage.h"
#include "host/system_settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace host {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

} // namespace

UpdateController::UpdateController(const SystemSettings* settings, InstallMode install_mode, QObject* parent)
    : QObject(parent),
      settings_(settings),
      install_mode_(install_mode),
      clock_([]() { return QDateTime::currentSecsSinceEpoch(); })
{
    LOG(INFO) << "Ctor";
}

UpdateController::~UpdateController()
{
    LOG(INFO) << "Dtor";
}

void UpdateController::checkForUpdates()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!settings_->isAutoUpdateEnabled())
        return;
    // A check or download still running keeps its turn.
    if (checker_ || downloader_)
        return;

    HostStorage storage;
    const int64_t last = storage.lastUpdateCheck();
    const int64_t now = clock_();
    LOG(INFO) << "Last timepoint:" << last << ", current:" << now;

    if (now - last <= 0)
    {
        storage.setLastUpdateCheck(now);
        return;
    }

    const int64_t days = (now - last) / kSecondsPerDay;
    if (days == 0)
        return;

    if (days < settings_->updateCheckFrequency())
    {
        LOG(INFO) << "Not enough time has elapsed since the previous check for updates";
        return;
    }

    // Stored before the check runs, so a failed check waits for the next period as well.
    storage.setLastUpdateCheck(now);
    storage.sync();
    startCheck();
}

void UpdateController::checkNow()
{
    DCHECK_ON_OWN_THREAD(this);
    if (checker_ || downloader_)
        return;
    startCheck();
}

void UpdateController::startCheck()
{
    LOG(INFO) << "Start checking for updates";
    checker_ = new common::UpdateChecker(this);
    checker_->setUpdateServer(settings_->updateServer());
    checker_->setPackageName(QStringLiteral("host"));
    connect(checker_, &common::UpdateChecker::sig_checkedFinished,
            this, &UpdateController::onUpdateCheckedFinished);
    checker_->start(QThread::InheritPriority);
}

void UpdateController::onUpdateCheckedFinished(const QByteArray& result)
{
    Outcome outcome = Outcome::NO_UPDATE;
    if (result.isEmpty())
    {
        LOG(ERROR) << "Error while retrieving update information";
        outcome = Outcome::FAILED;
    }
    else
    {
        const common::UpdateInfo info = common::UpdateInfo::fromXml(result);
        if (!info.isValid())
        {
            LOG(INFO) << "No updates available";
        }
        else if (!info.isNewerThanCurrent())
        {
            LOG(INFO) << "No available updates";
        }
        else
        {
            LOG(INFO) << "New version available:" << info.version().toString();
            downloader_ = new common::HttpFileDownloader(this);
            connect(downloader_, &common::HttpFileDownloader::sig_downloadError,
                    this, &UpdateController::onFileDownloaderError);
            connect(downloader_, &common::HttpFileDownloader::sig_downloadCompleted,
                    this, &UpdateController::onFileDownloaderCompleted);
            connect(downloader_, &common::HttpFileDownloader::sig_downloadProgress,
                    this, &UpdateController::onFileDownloaderProgress);
            downloader_->setUrl(info.url());
            downloader_->start(QThread::InheritPriority);
        }
    }

    if (checker_)
    {
        checker_->deleteLater();
        checker_ = nullptr;
    }

    if (!downloader_)
        Q_EMIT sig_finished(outcome);
}

void UpdateController::onFileDownloaderProgress(int percentage)
{
    LOG(INFO) << "Update downloading progress:" << percentage << "%";
}

void UpdateController::onFileDownloaderError(int error_code)
{
    LOG(ERROR) << "Unable to download update:" << error_code;
    finishDownload(Outcome::FAILED);
}

void UpdateController::onFileDownloaderCompleted()
{
    if (!downloader_)
        return;

    const QString temp_folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (temp_folder.isEmpty())
    {
        LOG(ERROR) << "Unable to get temp directory";
        finishDownload(Outcome::FAILED);
        return;
    }

    // Created new and owner-only: nothing else may swap the file between the check and the
    // installer.
    const QString path = common::UpdateInstaller::createPrivateFile(
        temp_folder, QStringLiteral("kelto_host_"), QStringLiteral(".deb"));
    QFile file(path);
    const QByteArray& data = downloader_->data();
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(data) != data.size() || !file.flush())
    {
        LOG(ERROR) << "Unable to write file" << path;
        file.close();
        if (!path.isEmpty())
            QFile::remove(path);
        finishDownload(Outcome::FAILED);
        return;
    }
    file.close();

    QString error;
    if (!common::UpdateInstaller::verifyPackage(path, downloader_->signature(),
                                                settings_->updatePublisherKey(), &error))
    {
        LOG(ERROR) << "Update package rejected:" << error;
        if (!QFile::remove(path))
            LOG(ERROR) << "Unable to remove installer file";
        finishDownload(Outcome::FAILED);
        return;
    }

    const QStringList arguments = common::UpdateInstaller::installerArguments(path);
    bool started;
    if (install_mode_ == InstallMode::DETACHED)
    {
        started = common::UpdateInstaller::startDetached(path, &error);
    }
    else
    {
        started = common::UpdateInstaller::startElevated(path);
    }

    if (started)
    {
        LOG(INFO) << "Update process started (cmd:" << arguments << ")";
        finishDownload(Outcome::INSTALLER_STARTED);
        return;
    }

    LOG(ERROR) << "Unable to create update process (cmd:" << arguments << ")" << error;
    if (!QFile::remove(path))
        LOG(ERROR) << "Unable to remove installer file";
    finishDownload(Outcome::FAILED);
}

void UpdateController::finishDownload(Outcome outcome)
{
    if (downloader_)
    {
        downloader_->deleteLater();
        downloader_ = nullptr;
    }
    Q_EMIT sig_finished(outcome);
}

} // namespace host
