// The login sessions of this machine at one moment, walked from the first to the last. The
// host's user-session manager enumerates them when it starts.

#ifndef BASE_WIN_WTS_SESSION_LIST_H
#define BASE_WIN_WTS_SESSION_LIST_H

#include "base/sys/sessions.h"
#include "base/win/session_status.h"

#include <QList>
#include <QString>

namespace base {

class WtsSessionList
{
public:
    WtsSessionList();
    ~WtsSessionList();

    bool isAtEnd() const { return index_ >= static_cast<uint32_t>(sessions_.size()); }
    void advance() { ++index_; }

    // Accessors of the current session; only valid when !isAtEnd().
    SessionId sessionId() const { return sessions_[index_].id; }
    uint32_t state() const { return sessions_[index_].state; }
    QString sessionName() const { return sessions_[index_].name; }
    QString userName() const { return sessions_[index_].user; }

private:
    QList<sys::SessionRecord> sessions_;
    uint32_t index_ = 0;

    Q_DISABLE_COPY_MOVE(WtsSessionList)
};

} // namespace base

#endif // BASE_WIN_WTS_SESSION_LIST_H
