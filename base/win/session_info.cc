#include "base/win/session_info.h"

#include "base/logging.h"

namespace base {

namespace {

// At program start, so that the connect state can be named in queued calls and logs before
// any session is looked at.
void registerConnectState()
{
    qRegisterMetaType<SessionInfo::ConnectState>();
}
Q_CONSTRUCTOR_FUNCTION(registerConnectState)

} // namespace

SessionInfo::SessionInfo(SessionId session_id)
{
    std::unique_ptr<sys::Sessions> sessions = sys::Sessions::create();
    record_ = sessions->query(session_id);
    if (!record_)
        LOG(ERROR) << "WTSQuerySessionInformationW failed: no session" << session_id;
}

SessionInfo::~SessionInfo() = default;

SessionId SessionInfo::sessionId() const
{
    return record_ ? record_->id : 0;
}

SessionInfo::ConnectState SessionInfo::connectState() const
{
    return record_ ? static_cast<ConnectState>(record_->state) : ConnectState::DOWN;
}

QString SessionInfo::winStationName() const
{
    return record_ ? record_->display.left(32) : QString();
}

QString SessionInfo::userName() const
{
    return record_ ? record_->user.left(20) : QString();
}

QString SessionInfo::domain() const
{
    return record_ ? record_->domain.left(17) : QString();
}

bool SessionInfo::isUserLocked() const
{
    // The session knows its lock state; there is no flag to interpret by system version.
    return record_ && record_->locked;
}

QString SessionInfo::clientName() const
{
    if (!record_)
        return QString();
    if (record_->client_name.isEmpty())
        LOG(ERROR) << "Invalid client name";
    return record_->client_name;
}

} // namespace base
