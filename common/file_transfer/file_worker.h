// Carries out file-transfer requests on the local file system and answers each with a reply.
// It serves both ends of a transfer: in the host's file agent (called directly, as the
// logged-on user) and on the client's worker thread (through the task slot). Apart from one
// download and one upload in progress it keeps no state: every other request is one file-system
// call. Failures are answered with an error code, never by the worker going out of service;
// a partly written upload never survives a failure, a cancellation, its replacement or the
// worker's end.
//
// Threading: serves every request on one thread (the first one that asks: the client's worker
// thread, the file agent's thread) and handles one request at a time there; no locks.

#ifndef COMMON_FILE_TRANSFER_FILE_WORKER_H
#define COMMON_FILE_TRANSFER_FILE_WORKER_H

#include "base/sequence_checker.h"
#include "common/file_transfer/file_task.h"
#include "proto/file_transfer.pb.h"

#include <QObject>

#include <memory>

namespace common {

class FilePacketReader;
class FilePacketWriter;

class FileWorker final : public QObject
{
    Q_OBJECT

public:
    explicit FileWorker(QObject* parent = nullptr);
    // Drops the reader (the source stays), then the writer (an unfinished upload is deleted).
    ~FileWorker() final;

public Q_SLOTS:
    // Carries out |task|'s request and completes the task with the reply: it reaches the
    // factory's sig_taskDone on the factory's thread if the factory still exists there.
    void doRequest(common::FileTask task);

public:
    // Carries out |request| synchronously into |reply| (owned by the caller). |request| comes
    // from the peer: nothing in it is trusted.
    Q_INVOKABLE void doRequest(const proto::file_transfer::Request& request,
                               proto::file_transfer::Reply* reply);

    // During a download, reads the piece the next packet request will get, so that the read
    // overlaps the travel of the reply just sent and of the next request. What the requester
    // receives does not change. Does nothing when no download is in progress.
    void readAhead();

private:
    void doDriveListRequest(proto::file_transfer::Reply* reply);
    void doFileListRequest(const proto::file_transfer::ListRequest& request,
                           proto::file_transfer::Reply* reply);
    void doCreateDirectoryRequest(const proto::file_transfer::CreateDirectoryRequest& request,
                                  proto::file_transfer::Reply* reply);
    void doRenameRequest(const proto::file_transfer::RenameRequest& request,
                         proto::file_transfer::Reply* reply);
    void doRemoveRequest(const proto::file_transfer::RemoveRequest& request,
                         proto::file_transfer::Reply* reply);
    void doDownloadRequest(const proto::file_transfer::DownloadRequest& request,
                           proto::file_transfer::Reply* reply);
    void doUploadRequest(const proto::file_transfer::UploadRequest& request,
                         proto::file_transfer::Reply* reply);
    void doPacketRequest(const proto::file_transfer::PacketRequest& request,
                         proto::file_transfer::Reply* reply);
    void doPacket(const proto::file_transfer::Packet& packet, proto::file_transfer::Reply* reply);

    std::unique_ptr<FilePacketReader> packet_reader_;
    std::unique_ptr<FilePacketWriter> packet_writer_;
    base::SequenceChecker sequence_checker_;

    Q_DISABLE_COPY_MOVE(FileWorker)
};

} // namespace common

#endif // COMMON_FILE_TRANSFER_FILE_WORKER_H
