#include "host/ui/connect_confirm_registry.h"

#include "base/logging.h"
#include "host/ui/connect_confirm_dialog.h"

#include <QWidget>

namespace host {

ConnectConfirmRegistry::ConnectConfirmRegistry(QWidget* dialog_parent, QObject* parent)
    : QObject(parent),
      dialog_parent_(dialog_parent)
{
    // Nothing
}

ConnectConfirmRegistry::~ConnectConfirmRegistry()
{
    for (const QPointer<ConnectConfirmDialog>& dialog : std::as_const(open_))
    {
        if (dialog)
        {
            dialog->disconnect(this);
            delete dialog.data();
        }
    }
}

ConnectConfirmDialog* ConnectConfirmRegistry::dialog(uint32_t id) const
{
    return open_.value(id).data();
}

void ConnectConfirmRegistry::onConnectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request)
{
    const uint32_t id = request.id();
    if (ConnectConfirmDialog* open = dialog(id))
    {
        LOG(INFO) << "Confirmation dialog for request" << id << "is already open";
        open->raise();
        open->activateWindow();
        return;
    }
    if (answered_.contains(id))
    {
        LOG(INFO) << "Request" << id << "is already answered";
        return;
    }

    ConnectConfirmDialog* dialog = new ConnectConfirmDialog(request, dialog_parent_);
    open_.insert(id, dialog);
    connect(dialog, &QDialog::finished, this, [this, id](int result) { onDialogFinished(id, result); });
    dialog->show();
    dialog->activateWindow();
}

void ConnectConfirmRegistry::onDialogFinished(uint32_t id, int result)
{
    const QPointer<ConnectConfirmDialog> dialog = open_.take(id);
    if (!dialog)
        return;
    dialog->disconnect(this);
    dialog->deleteLater();

    answered_.append(id);
    if (answered_.size() > kAnsweredIdsKept)
        answered_.removeFirst();

    Q_EMIT sig_answered(id, result == QDialog::Accepted);
}

} // namespace host
