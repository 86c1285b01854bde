#include "host/user_session/unconfirmed_client_session.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "host/client_session.h"

namespace host {

namespace {

std::chrono::milliseconds g_reject_timeout_for_testing { 0 };

} // namespace

UnconfirmedClientSession::UnconfirmedClientSession(ClientSession* client_session, QObject* parent)
    : QObject(parent),
      client_session_(client_session),
      timer_(this),
      id_(client_session ? client_session->id() : 0)
{
    LOG(INFO) << "Ctor";
    timer_.setSingleShot(true);
}

UnconfirmedClientSession::~UnconfirmedClientSession()
{
    LOG(INFO) << "Dtor";
    // Nobody decided before the user session went away: the client must not be left running
    // without an owner.
    if (client_session_)
        stopAndDeleteLater(client_session_);
}

void UnconfirmedClientSession::setTimeout(std::chrono::milliseconds interval)
{
    DCHECK_ON_OWN_THREAD(this);
    const bool accept = interval.count() > 0;
    timer_.disconnect(this);
    connect(&timer_, &QTimer::timeout, this, [this, accept]() { Q_EMIT sig_finished(id_, !accept); });
    const std::chrono::milliseconds reject_timeout =
        g_reject_timeout_for_testing.count() > 0 ? g_reject_timeout_for_testing : kRejectTimeout;
    timer_.start(accept ? interval : reject_timeout);
}

// static
void UnconfirmedClientSession::setRejectTimeoutForTesting(std::chrono::milliseconds timeout)
{
    g_reject_timeout_for_testing = timeout;
}

ClientSession* UnconfirmedClientSession::takeClientSession()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "=== takeClientSession called === id:" << id_ << "client_session_:"
              << static_cast<void*>(client_session_);
    if (!client_session_)
    {
        LOG(WARNING) << "takeClientSession returning nullptr! Session already taken or destroyed";
        return nullptr;
    }
    ClientSession* result = client_session_;
    client_session_ = nullptr;
    LOG(INFO) << "takeClientSession returning session:" << static_cast<void*>(result);
    return result;
}

void stopAndDeleteLater(ClientSession* client_session)
{
    if (!client_session)
        return;
    QMetaObject::invokeMethod(client_session, &ClientSession::stop, Qt::QueuedConnection);
    client_session->deleteLater();
}

} // namespace host
