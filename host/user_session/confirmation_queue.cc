#include "host/user_session/confirmation_queue.h"

#include "base/logging.h"
#include "host/user_session/unconfirmed_client_session.h"

#include <utility>

namespace host {

// static
bool ConfirmationQueue::admits(qsizetype waiting, int same_account)
{
    return waiting < kMaxTotal && same_account < kMaxPerUser;
}

ConfirmationQueue::ConfirmationQueue(QObject* owner) : owner_(owner) {}

ConfirmationQueue::~ConfirmationQueue()
{
    clear();
}

int ConfirmationQueue::waitingFrom(const QString& user_name) const
{
    int same_account = 0;
    for (const UnconfirmedClientSession* pending : std::as_const(pending_))
        same_account += pending->userName() == user_name ? 1 : 0;
    return same_account;
}

UnconfirmedClientSession* ConfirmationQueue::add(ClientSession* client_session, const QString& user_name,
                                                 std::chrono::milliseconds timeout)
{
    UnconfirmedClientSession* unconfirmed = new UnconfirmedClientSession(client_session, owner_);
    unconfirmed->setUserName(user_name);
    LOG(INFO) << "Timeout changed:" << timeout.count();
    unconfirmed->setTimeout(timeout);
    pending_.append(unconfirmed);
    return unconfirmed;
}

UnconfirmedClientSession* ConfirmationQueue::find(uint32_t id) const
{
    for (UnconfirmedClientSession* pending : std::as_const(pending_))
    {
        if (pending->id() == id)
            return pending;
    }
    return nullptr;
}

void ConfirmationQueue::remove(UnconfirmedClientSession* entry)
{
    entry->deleteLater();
    pending_.removeOne(entry);
}

void ConfirmationQueue::clear()
{
    qDeleteAll(std::exchange(pending_, {}));
}

} // namespace host
