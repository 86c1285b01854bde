// Shows this program's version and an offered release, and installs the release on request:
// it downloads the package (DownloadDialog), verifies its signature against the publisher key,
// starts the installer with administrator rights and quits the application so the installer
// can replace it. Check mode runs an update check of its own; show mode displays an offer that
// the caller's check found. GUI thread.
//
// States: checking -> offer | no update | error; offer -> confirming -> offer (No) |
// downloading -> offer (cancel, failure, bad signature, installer not started) | quit.

#ifndef COMMON_UPDATE_UI_UPDATE_DIALOG_H
#define COMMON_UPDATE_UI_UPDATE_DIALOG_H

#include "common/update/update_info.h"

#include <QDialog>

#include <memory>

namespace Ui {
class UpdateDialog;
} // namespace Ui

namespace common {

class UpdateChecker;

class UpdateDialog final : public QDialog
{
    Q_OBJECT

public:
    // Check mode.
    UpdateDialog(const QString& update_server, const QString& package_name, QWidget* parent = nullptr);
    // Show mode.
    UpdateDialog(const UpdateInfo& info, QWidget* parent = nullptr);
    ~UpdateDialog() final;

    // The publisher's public key (PEM) that a package's signature must match; without one,
    // nothing is installed.
    void setPublisherKey(const QByteArray& publisher_key_pem) { publisher_key_ = publisher_key_pem; }

    // True while a check of this dialog runs.
    bool isChecking() const { return checker_ != nullptr; }

public Q_SLOTS:
    void onUpdateNow();
    void onUpdateCheckedFinished(const QByteArray& result);

protected:
    void keyPressEvent(QKeyEvent* event) final;
    void closeEvent(QCloseEvent* event) final;

private:
    void initialize();
    void showOffer();

    std::unique_ptr<Ui::UpdateDialog> ui;
    UpdateInfo update_info_;
    std::unique_ptr<UpdateChecker> checker_;
    QByteArray publisher_key_;

    Q_DISABLE_COPY_MOVE(UpdateDialog)
};

} // namespace common

#endif // COMMON_UPDATE_UI_UPDATE_DIALOG_H
