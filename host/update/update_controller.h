// The host's own updates: decides at every tick of the server's update-check timer whether a
// check is due (general.update.* settings, the last check's time in host storage), asks the
// update server for the package "host", downloads a newer release with its signature, writes
// it to a private file in the temporary folder, verifies the signature against the publisher
// key of the settings and starts the installer. Nothing that fails verification is started;
// such a file is deleted. The updater ("--update") runs the same steps once, without the
// schedule.
//
// Threading: lives on the thread that creates it (the server's); the checker and downloader
// run on threads of their own and report back here queued.

#ifndef HOST_UPDATE_UPDATE_CONTROLLER_H
#define HOST_UPDATE_UPDATE_CONTROLLER_H

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

namespace common {
class HttpFileDownloader;
class UpdateChecker;
} // namespace common

namespace host {

class SystemSettings;

class UpdateController final : public QObject
{
    Q_OBJECT

public:
    enum class InstallMode
    {
        // The caller has the installer's rights (the service): started in a session of its own.
        DETACHED,
        // Started through the elevation helper, which asks the user (the updater in a session).
        ELEVATED,
    };

    // |settings| is borrowed and must outlive the controller; it is read at every step.
    UpdateController(const SystemSettings* settings, InstallMode install_mode, QObject* parent = nullptr);
    ~UpdateController() final;

    // The update-check timer's tick: checks when automatic updates are on and the configured
    // number of days has passed since the last check.
    void checkForUpdates();
    // Checks at once, whatever the schedule (the updater).
    void checkNow();

    // True from the start of a check until its last step.
    bool isBusy() const { return !checker_.isNull() || !downloader_.isNull(); }

    // The current time in seconds since 1970-01-01 UTC (tests replace it).
    void setClockForTesting(std::function<int64_t()> clock) { clock_ = std::move(clock); }

    // The last step of a check: no update, a failure, or the installer started (true).
    enum class Outcome { NO_UPDATE, FAILED, INSTALLER_STARTED };

Q_SIGNALS:
    void sig_finished(host::UpdateController::Outcome outcome);

public Q_SLOTS:
    void onUpdateCheckedFinished(const QByteArray& result);
    void onFileDownloaderError(int error_code);
    void onFileDownloaderCompleted();
    void onFileDownloaderProgress(int percentage);

private:
    void startCheck();
    void finishDownload(Outcome outcome);

    const SystemSettings* settings_;
    const InstallMode install_mode_;
    std::function<int64_t()> clock_;
    QPointer<common::UpdateChecker> checker_;
    QPointer<common::HttpFileDownloader> downloader_;

    Q_DISABLE_COPY_MOVE(UpdateController)
};

} // namespace host

#endif // HOST_UPDATE_UPDATE_CONTROLLER_H
