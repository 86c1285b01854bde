// Records every signal of a user-session agent (either kind: both offer the same signals) from
// the agent's own thread, for tests on another thread. Each signal also leaves one line in
// trace() ("status 0", "clients 3 1", "credentials 42", ...) so that tests can check order.

#ifndef HOST_TESTING_USER_SESSION_AGENT_RECORDER_H
#define HOST_TESTING_USER_SESSION_AGENT_RECORDER_H

#include "base/testing/test_support.h"
#include "host/user_session/user_session_agent.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <mutex>

namespace host::testing {

class AgentRecorder
{
public:
    // Call on the agent's thread before the agent's first slot runs.
    template <class Agent>
    void attach(Agent* agent)
    {
        QObject::connect(agent, &Agent::sig_statusChanged, agent, [this](UserSessionAgent::Status status) {
            add(QStringLiteral("status %1").arg(status), [&]() { statuses_.append(status); });
        }, Qt::DirectConnection);
        QObject::connect(agent, &Agent::sig_clientListChanged, agent, [this](const UserSessionAgent::ClientList& list) {
            QString line = QStringLiteral("clients");
            for (const UserSessionAgent::Client& client : list)
                line += QStringLiteral(" %1").arg(client.id);
            add(line, [&]() { client_lists_.append(list); });
        }, Qt::DirectConnection);
        QObject::connect(agent, &Agent::sig_credentialsChanged, agent,
                         [this](const proto::internal::Credentials& credentials) {
            add(QStringLiteral("credentials %1").arg(credentials.host_id()),
                [&]() { credentials_.append(credentials); });
        }, Qt::DirectConnection);
        QObject::connect(agent, &Agent::sig_routerStateChanged, agent, [this](const proto::internal::RouterState& state) {
            add(QStringLiteral("router %1").arg(state.state()), [&]() { router_states_.append(state); });
        }, Qt::DirectConnection);
        QObject::connect(agent, &Agent::sig_connectConfirmationRequest, agent,
                         [this](const proto::internal::ConnectConfirmationRequest& request) {
            add(QStringLiteral("request %1").arg(request.id()), [&]() { requests_.append(request); });
        }, Qt::DirectConnection);
        QObject::connect(agent, &Agent::sig_videoRecordingStateChanged, agent,
                         [this](const QString& computer_name, const QString& user_name, bool started) {
            add(QStringLiteral("video %1 %2 %3")
                    .arg(computer_name, user_name, started ? QStringLiteral("true") : QStringLiteral("false")),
                []() {});
        }, Qt::DirectConnection);
        QObject::connect(agent, &Agent::sig_textChat, agent, [this](const proto::text_chat::TextChat& text_chat) {
            add(QStringLiteral("chat %1").arg(QString::fromStdString(text_chat.chat_message().text())),
                [&]() { chats_.append(text_chat); });
        }, Qt::DirectConnection);
    }

    QStringList trace() const { std::scoped_lock lock(mutex_); return trace_; }
    QList<UserSessionAgent::Status> statuses() const { std::scoped_lock lock(mutex_); return statuses_; }
    QList<UserSessionAgent::ClientList> clientLists() const { std::scoped_lock lock(mutex_); return client_lists_; }
    QList<proto::internal::Credentials> credentials() const { std::scoped_lock lock(mutex_); return credentials_; }
    QList<proto::internal::RouterState> routerStates() const { std::scoped_lock lock(mutex_); return router_states_; }
    QList<proto::internal::ConnectConfirmationRequest> requests() const { std::scoped_lock lock(mutex_); return requests_; }
    QList<proto::text_chat::TextChat> chats() const { std::scoped_lock lock(mutex_); return chats_; }

    // Waits (running the calling thread's loop) until the trace holds |line|.
    bool waitForLine(const QString& line, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const
    {
        return base::testing::waitUntil([&]() { return trace().contains(line); }, timeout);
    }
    // Waits until the trace has at least |count| lines.
    bool waitForLines(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const
    {
        return base::testing::waitUntil([&]() { return trace().size() >= count; }, timeout);
    }

private:
    void add(const QString& line, const std::function<void()>& store)
    {
        std::scoped_lock lock(mutex_);
        trace_.append(line);
        store();
    }

    mutable std::mutex mutex_;
    QStringList trace_;
    QList<UserSessionAgent::Status> statuses_;
    QList<UserSessionAgent::ClientList> client_lists_;
    QList<proto::internal::Credentials> credentials_;
    QList<proto::internal::RouterState> router_states_;
    QList<proto::internal::ConnectConfirmationRequest> requests_;
    QList<proto::text_chat::TextChat> chats_;
};

} // namespace host::testing

#endif // HOST_TESTING_USER_SESSION_AGENT_RECORDER_H
