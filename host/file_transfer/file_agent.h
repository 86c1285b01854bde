// The file agent: a process of its own, started by the service in a login session as that
// session's user, so that every file operation of a file-transfer client sees the user's
// folders and permissions and creates files owned by the user. It connects to the service's
// socket of one channel id, answers each request with one reply in order, and ends its event
// loop when the service closes the link.
//
// Threading: single-threaded; the link and the worker live on the main thread, whose event
// dispatcher must be the asio one.

#ifndef HOST_FILE_TRANSFER_FILE_AGENT_H
#define HOST_FILE_TRANSFER_FILE_AGENT_H

#include "base/serializer.h"
#include "proto/file_transfer.pb.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace base {
class IpcChannel;
} // namespace base

namespace common {
class FileWorker;
} // namespace common

namespace host {

class FileAgent final : public QObject
{
    Q_OBJECT

public:
    explicit FileAgent(QObject* parent = nullptr);
    ~FileAgent() final;

    // Connects to the service's socket of |channel_id| and starts answering. False, logged as
    // "Connection failed", when there is nobody to connect to.
    bool start(const QString& channel_id);

    // One message of the service: a request exactly as the client sent it. Untrusted; a
    // message that does not parse is logged and gets no reply. The reply goes out on the link.
    void handleMessage(const QByteArray& buffer);

    // The reply to |buffer| as it goes on the link, or an empty array when |buffer| is not a
    // request. Made public for the fuzz target.
    QByteArray replyTo(const QByteArray& buffer);

private Q_SLOTS:
    void onIpcDisconnected();
    void onIpcMessageReceived(const QByteArray& buffer);

private:
    base::IpcChannel* ipc_channel_ = nullptr;
    common::FileWorker* worker_;
    proto::file_transfer::Request request_;
    base::Serializer serializer_;
    proto::file_transfer::Reply reply_;

    Q_DISABLE_COPY_MOVE(FileAgent)
};

// The file agent role of the program: everything the process does after its entry point saw
// "--file-transfer" and "--channel_id" and started logging. Needs a core application whose main
// thread runs the asio event dispatcher. Returns the exit code once the service's link closed,
// or 1 at once when the service cannot be reached.
int runFileAgent(const QString& channel_id);

} // namespace host

#endif // HOST_FILE_TRANSFER_FILE_AGENT_H
