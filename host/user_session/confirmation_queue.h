// The client sessions of one user session that wait for a person at the host to accept or
// reject them, in order of arrival, each held by an UnconfirmedClientSession with its time-out.
// Each waiting session holds a thread and a connection, so the queue takes only so many: from
// one account and in total; past those caps a newcomer is refused and the waiting ones stay.
// The user session asks the person and hands the verdict back through take().
//
// Threading: a member of its user session; used on that session's thread only.

#ifndef HOST_USER_SESSION_CONFIRMATION_QUEUE_H
#define HOST_USER_SESSION_CONFIRMATION_QUEUE_H

#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>

class QObject;

namespace host {

class ClientSession;
class UnconfirmedClientSession;

class ConfirmationQueue
{
public:
    // Sessions that may wait for a confirmation at once: from one account and in total.
    static constexpr int kMaxPerUser = 4;
    static constexpr qsizetype kMaxTotal = 16;

    // Whether one more session may wait while |waiting| do, |same_account| of them from the
    // newcomer's account.
    static bool admits(qsizetype waiting, int same_account);

    // The waiting entries are children of |owner|.
    explicit ConfirmationQueue(QObject* owner);
    // Deletes the waiting entries; they stop their sessions as they go.
    ~ConfirmationQueue();

    qsizetype size() const { return pending_.size(); }
    // How many of the waiting sessions come from |user_name|.
    int waitingFrom(const QString& user_name) const;

    // |client_session| (taken over) waits from now on; the entry gives its verdict after
    // |timeout| as UnconfirmedClientSession::setTimeout says. The caller connects its signal.
    UnconfirmedClientSession* add(ClientSession* client_session, const QString& user_name,
                                  std::chrono::milliseconds timeout);
    // The entry waiting under |id|, or null.
    UnconfirmedClientSession* find(uint32_t id) const;
    // |entry| leaves the queue and is deleted later.
    void remove(UnconfirmedClientSession* entry);
    // Deletes every waiting entry now.
    void clear();

private:
    QObject* const owner_;
    QList<UnconfirmedClientSession*> pending_;

    ConfirmationQueue(const ConfirmationQueue&) = delete;
    ConfirmationQueue& operator=(const ConfirmationQueue&) = delete;
};

} // namespace host

#endif // HOST_USER_SESSION_CONFIRMATION_QUEUE_H
