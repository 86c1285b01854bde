// Keeps one confirmation dialog per request id for a window that hears of requests on more
// than one link (the service's user-session link and its own UI-control link may both deliver
// the same request). A request whose id has an open dialog, or was answered a moment ago, opens
// nothing; each dialog's answer is reported once, and the dialog is deleted after it.
//
// Threading: GUI thread.

#ifndef HOST_UI_CONNECT_CONFIRM_REGISTRY_H
#define HOST_UI_CONNECT_CONFIRM_REGISTRY_H

#include "proto/internal_ui.pb.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <cstdint>

class QWidget;

namespace host {

class ConnectConfirmDialog;

class ConnectConfirmRegistry final : public QObject
{
    Q_OBJECT

public:
    // |dialog_parent| (may be null) becomes the parent of the dialogs; it must outlive them
    // or delete them with itself.
    explicit ConnectConfirmRegistry(QWidget* dialog_parent, QObject* parent = nullptr);
    ~ConnectConfirmRegistry() final;

    // How many answered ids are remembered to refuse late copies of their requests.
    static constexpr qsizetype kAnsweredIdsKept = 256;

    // The open dialog of |id|, or null.
    ConnectConfirmDialog* dialog(uint32_t id) const;

public Q_SLOTS:
    // Shows a non-modal dialog for |request| unless its id has an open dialog or was answered
    // recently; in those cases the open dialog is raised (if any) and nothing else happens.
    void onConnectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request);

Q_SIGNALS:
    // The person (or the countdown) answered request |id|; emitted once per dialog.
    void sig_answered(uint32_t id, bool accept);

private:
    void onDialogFinished(uint32_t id, int result);

    QPointer<QWidget> dialog_parent_;
    QHash<uint32_t, QPointer<ConnectConfirmDialog>> open_;
    // Oldest first.
    QList<uint32_t> answered_;

    Q_DISABLE_COPY_MOVE(ConnectConfirmRegistry)
};

} // namespace host

#endif // HOST_UI_CONNECT_CONFIRM_REGISTRY_H
