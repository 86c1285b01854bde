// The requests to accept a connection to this computer, from every host this window hears: the
// service (through its control channel or the user-session agent's pipe) and the host the window
// runs itself. A request gets one dialog however many links bring it, and one answer; a late
// copy of an answered request asks nobody. The answer goes back to the agent that asked, for an
// agent added with addAgent(), and otherwise out through sig_answer.
//
// GUI thread only: the dialogs are windows of |dialog_parent|.

#ifndef ALL_IN_ONE_WINDOW_CONFIRMATION_BROKER_H
#define ALL_IN_ONE_WINDOW_CONFIRMATION_BROKER_H

#include "base/sequence_checker.h"
#include "proto/internal_ui.pb.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>

class QDialog;
class QWidget;

namespace host {
class UserSessionAgentInterface;
} // namespace host

namespace kelto {

class ConfirmationBroker final : public QObject
{
    Q_OBJECT

public:
    // Ids remembered after their answer (to drop the same request from another link) and ids
    // remembered as an added agent's.
    static constexpr int kIdsKept = 64;

    // Makes the dialog for |request|; it finishes with QDialog::Accepted to accept.
    using DialogFactory =
        std::function<QDialog*(const proto::internal::ConnectConfirmationRequest& request, QWidget* parent)>;

    explicit ConfirmationBroker(QWidget* dialog_parent);
    ~ConfirmationBroker() final;

    void setDialogFactory(DialogFactory factory);

    // Takes the requests of |agent|, which lives on this thread; the answers to them go back to
    // it while it exists.
    void addAgent(host::UserSessionAgentInterface* agent);

    // Dialogs open now, by request id.
    QList<uint32_t> openIds() const { return dialogs_.keys(); }
    QDialog* dialog(uint32_t id) const;

public Q_SLOTS:
    // A request whose answer leaves through sig_answer unless an added agent made it too.
    void onRequest(const proto::internal::ConnectConfirmationRequest& request);

Q_SIGNALS:
    void sig_answer(uint32_t id, bool accept);

private:
    void answer(uint32_t id, bool accept);

    base::SequenceChecker sequence_checker_;
    QWidget* const dialog_parent_;
    DialogFactory factory_;
    QMap<uint32_t, QPointer<QDialog>> dialogs_;
    QList<uint32_t> answered_ids_;
    // Requests of added agents, by id, in the order they came.
    QList<uint32_t> agent_ids_;
    QHash<uint32_t, QPointer<host::UserSessionAgentInterface>> agent_of_id_;
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_CONFIRMATION_BROKER_H
