// The modal "Settings" dialog of the host-only interface. It edits the host part of the
// settings file through SystemSettings: port, update checks, the settings password, the
// one-time password, connection confirmation, the shutdown lock, the router link, the host's
// accounts and the preferred screen capturer. It installs, removes, starts and stops the
// host-only service "kelto-host-service" and imports and exports the settings file.
//
// It keeps no copy of the settings: every read or write loads the file afresh, and a save
// writes only what the dialog shows, so values the combo boxes cannot show stay as stored
// unless their box is changed, and the host's seed key survives every save. Apply is enabled
// exactly while there are unsaved edits. GUI thread; service control blocks for up to a few
// seconds.

#ifndef HOST_UI_CONFIG_DIALOG_H
#define HOST_UI_CONFIG_DIALOG_H

#include "base/source_location.h"

#include <QDialog>
#include <QSet>

#include <memory>

class QAbstractButton;
class QComboBox;
class QTreeWidgetItem;

namespace Ui {
class ConfigDialog;
} // namespace Ui

namespace host {

class ConfigDialog final : public QDialog
{
    Q_OBJECT

public:
    enum class ServiceState
    {
        NOT_INSTALLED = 0,
        ACCESS_DENIED = 1,  // Installed, but it cannot be opened.
        NOT_STARTED = 2,
        STARTED = 3
    };
    Q_ENUM(ServiceState)

    explicit ConfigDialog(QWidget* parent = nullptr);
    ~ConfigDialog() final;

    static const char kServiceName[];
    static const char kServiceDisplayName[];
    static const char kServiceDescription[];
    // The option of the one executable that runs the host-only service.
    static const char kServiceOption[];

    // The command line that installing the service records: this executable with
    // kServiceOption unless a test names another program. An empty |file_path| restores it.
    static void setServiceCommandForTesting(const QString& file_path, const QString& arguments);

    // The other service that can serve this host from the same settings (the all-in-one's).
    // While it is installed and the host-only one is not, the dialog shows and starts or stops
    // that one and installs no second service for the same port. Empty: none.
    static void setSharedServiceName(const QString& name);

private Q_SLOTS:
    void onOneTimeStateChanged(int state);
    void onConnConfirmStateChanged(int state);
    void onUserContextMenu(const QPoint& point);
    void onCurrentUserChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void onAddUser();
    void onModifyUser();
    void onDeleteUser();
    void onServiceInstallRemove();
    void onServiceStartStop();
    void onPassProtectClicked();
    void onChangePassClicked();
    void onImport();
    void onExport();
    void onConfigChanged();
    void onButtonBoxClicked(QAbstractButton* button);

private:
    void setConfigChanged(const base::SourceLocation& location, bool changed);
    void reloadAll();
    void updateServiceStatus();
    // kServiceName, or the shared service while it serves the host in its place.
    static QString serviceName();
    static bool isSharedService(const QString& name);
    bool installService();
    bool startService();
    bool stopService();
    static bool isServiceStarted();
    // Stores a new salt and hash of |password| with protection on; false (after the warning)
    // when they cannot be made.
    bool storeSettingsPassword(const QString& password);
    // Asks whether to restart the running service; true for Yes.
    bool askServiceRestart();
    void warn(const QString& message);

    std::unique_ptr<Ui::ConfigDialog> ui_;
    ServiceState service_state_ = ServiceState::NOT_INSTALLED;
    // Combo boxes whose stored value matches none of their items and that the user has not
    // changed since the last reload: a save leaves their stored values alone.
    QSet<QComboBox*> unmatched_combos_;

    Q_DISABLE_COPY_MOVE(ConfigDialog)
};

} // namespace host

#endif // HOST_UI_CONFIG_DIALOG_H
