// Records what a client reports, for the connection tests: its statuses with their data and
// the calls of its session hooks, in order. Filled on the client's thread, read by the test.

#ifndef CLIENT_TESTING_CLIENT_RECORDER_H
#define CLIENT_TESTING_CLIENT_RECORDER_H

#include "client/client.h"

#include <QStringList>
#include <QVariant>

#include <mutex>
#include <utility>
#include <vector>

namespace client::testing {

class ClientRecorder
{
public:
    void addStatus(Client::Status status, const QVariant& data)
    {
        std::lock_guard<std::mutex> lock(lock_);
        statuses_.emplace_back(status, data);
    }

    void addEvent(const QString& event)
    {
        std::lock_guard<std::mutex> lock(lock_);
        events_.append(event);
    }

    std::vector<Client::Status> statuses() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        std::vector<Client::Status> result;
        for (const auto& entry : statuses_)
            result.push_back(entry.first);
        return result;
    }

    std::vector<std::pair<Client::Status, QVariant>> statusesWithData() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return statuses_;
    }

    int count(Client::Status status) const
    {
        std::lock_guard<std::mutex> lock(lock_);
        int result = 0;
        for (const auto& entry : statuses_)
            result += entry.first == status ? 1 : 0;
        return result;
    }

    QStringList events() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return events_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<Client::Status, QVariant>> statuses_;
    QStringList events_;
};

// Statuses with the names the test output shows.
inline std::string toString(const std::vector<Client::Status>& statuses)
{
    std::string text;
    for (Client::Status status : statuses)
    {
        text += QVariant::fromValue(status).toString().toStdString();
        text += ' ';
    }
    return text;
}

} // namespace client::testing

#endif // CLIENT_TESTING_CLIENT_RECORDER_H
