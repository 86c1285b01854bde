#include "all_in_one/window/confirmation_broker.h"

#include "base/logging.h"
#include "host/user_session/user_session_agent_interface.h"

#include <QDialog>
#include <QWidget>

namespace kelto {

ConfirmationBroker::ConfirmationBroker(QWidget* dialog_parent)
    : QObject(dialog_parent),
      dialog_parent_(dialog_parent)
{
}

ConfirmationBroker::~ConfirmationBroker()
{
    for (const QPointer<QDialog>& dialog : std::as_const(dialogs_))
    {
        if (dialog)
            dialog->disconnect(this);
    }
}

void ConfirmationBroker::setDialogFactory(DialogFactory factory)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    factory_ = std::move(factory);
}

QDialog* ConfirmationBroker::dialog(uint32_t id) const
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    return dialogs_.value(id).data();
}

void ConfirmationBroker::addAgent(host::UserSessionAgentInterface* agent)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    QPointer<host::UserSessionAgentInterface> guarded(agent);
    connect(agent, &host::UserSessionAgentInterface::sig_connectConfirmationRequest, this,
            [this, guarded](const proto::internal::ConnectConfirmationRequest& request) {
        if (!agent_ids_.contains(request.id()))
            agent_ids_.append(request.id());
        agent_of_id_.insert(request.id(), guarded);
        while (agent_ids_.size() > kIdsKept)
            agent_of_id_.remove(agent_ids_.takeFirst());
        onRequest(request);
    });
    // The ids of an agent that is gone are answered like any other request.
    connect(agent, &QObject::destroyed, this, [this]() {
        for (auto it = agent_of_id_.begin(); it != agent_of_id_.end();)
        {
            if (it.value().isNull())
            {
                agent_ids_.removeOne(it.key());
                it = agent_of_id_.erase(it);
            }
            else
            {
                ++it;
            }
        }
    });
}

void ConfirmationBroker::onRequest(const proto::internal::ConnectConfirmationRequest& request)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    const uint32_t id = request.id();
    LOG(INFO) << "=== Connection confirmation requested ===" << "id:" << id
              << "computer:" << QString::fromStdString(request.computer_name())
              << "user:" << QString::fromStdString(request.user_name());

    // The same request may come from the service link and from the host's pipe agent: one
    // dialog and one answer for it.
    if (QDialog* open = dialogs_.value(id))
    {
        LOG(INFO) << "A dialog for this request is already open";
        open->raise();
        open->activateWindow();
        return;
    }
    if (answered_ids_.contains(id))
    {
        LOG(INFO) << "This request has been answered already";
        return;
    }
    if (!factory_)
        return;

    QDialog* dialog = factory_(request, dialog_parent_);
    if (!dialog)
        return;
    dialogs_.insert(id, dialog);
    connect(dialog, &QDialog::finished, this, [this, id, dialog](int result) {
        const bool accept = result == QDialog::Accepted;
        LOG(INFO) << "[ACTION] User" << (accept ? "ACCEPT" : "REJECT") << "connection request";
        LOG(INFO) << "User" << (accept ? "accepted" : "rejected") << "connection for client id:" << id;
        dialogs_.remove(id);
        answered_ids_.append(id);
        while (answered_ids_.size() > kIdsKept)
            answered_ids_.removeFirst();
        answer(id, accept);
        dialog->deleteLater();
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    LOG(INFO) << "ConnectConfirmDialog shown (non-modal)";
}

void ConfirmationBroker::answer(uint32_t id, bool accept)
{
    LOG(INFO) << "=== onConnectConfirmation === id: " << id << " accept: " << accept;
    const QPointer<host::UserSessionAgentInterface> agent = agent_of_id_.take(id);
    agent_ids_.removeOne(id);
    if (agent)
    {
        LOG(INFO) << "Sending connection confirmation to the agent that asked";
        agent->onConnectConfirmation(id, accept);
        return;
    }
    Q_EMIT sig_answer(id, accept);
}

} // namespace kelto
