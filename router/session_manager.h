// The router's list of live sessions in creation order. Sessions read it to find each other
// (hosts by ID, relays by session id, everything for the administrator's list). A session that
// finishes or is stopped leaves the list at once, so later lookups no longer see it; the object
// and its channel are deleted when control returns to the event loop.
// Threading: the router's thread only.

#ifndef ROUTER_SESSION_MANAGER_H
#define ROUTER_SESSION_MANAGER_H

#include <QList>
#include <QObject>

#include <cstdint>

namespace router {

class Session;

class SessionManager final : public QObject
{
    Q_OBJECT

public:
    explicit SessionManager(QObject* parent = nullptr);
    ~SessionManager() final;

    void addSession(Session* session);
    // True when a session with |session_id| was live; it is gone from the list on return.
    bool stopSession(int64_t session_id);
    const QList<Session*>& sessions() const { return sessions_; }
    Session* findSession(int64_t session_id) const;

    void onSessionFinished(int64_t session_id);

private:
    QList<Session*> sessions_;

    Q_DISABLE_COPY_MOVE(SessionManager)
};

} // namespace router

#endif // ROUTER_SESSION_MANAGER_H
