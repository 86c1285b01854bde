// A client session waiting for a person at the host to accept or reject it. The user session
// keeps one per pending confirmation; its timer gives the verdict when nobody answers: an
// acceptance after the auto-confirmation interval when one is set, else a rejection after 60 s.
// The client session lives on its own thread and is held by pointer, not as a child; whatever
// still holds it when this object goes is stopped and deleted on its thread.
//
// Threading: lives on the user session's thread.

#ifndef HOST_USER_SESSION_UNCONFIRMED_CLIENT_SESSION_H
#define HOST_USER_SESSION_UNCONFIRMED_CLIENT_SESSION_H

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>

namespace host {

class ClientSession;

class UnconfirmedClientSession final : public QObject
{
    Q_OBJECT

public:
    // Holds |client_session| (taken over) until takeClientSession().
    UnconfirmedClientSession(ClientSession* client_session, QObject* parent);
    ~UnconfirmedClientSession() final;

    // The wait without an answer: |interval| > 0 accepts after it, otherwise the session is
    // rejected after 60 s. Starts the timer now.
    void setTimeout(std::chrono::milliseconds interval);

    // Hands the waiting session out once (ownership passes); null afterwards.
    ClientSession* takeClientSession();
    uint32_t id() const { return id_; }
    // The account the waiting client logged on with.
    void setUserName(const QString& user_name) { user_name_ = user_name; }
    const QString& userName() const { return user_name_; }

    static constexpr std::chrono::milliseconds kRejectTimeout { 60000 };
    // Tests wait less than a minute for the rejection; zero restores kRejectTimeout.
    static void setRejectTimeoutForTesting(std::chrono::milliseconds timeout);

Q_SIGNALS:
    void sig_finished(uint32_t id, bool is_rejected);

private:
    ClientSession* client_session_;
    QTimer timer_;
    const uint32_t id_;
    QString user_name_;

    Q_DISABLE_COPY_MOVE(UnconfirmedClientSession)
};

// Stops |client_session| and deletes it, both on its own thread and in that order; returns at
// once. The client sees its connection closed.
void stopAndDeleteLater(ClientSession* client_session);

} // namespace host

#endif // HOST_USER_SESSION_UNCONFIRMED_CLIENT_SESSION_H
