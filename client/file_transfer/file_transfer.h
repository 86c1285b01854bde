// The copy engine: copies a selection of files and folders from one side of a file-transfer
// session to the other. Its queue builder first lists the selected folders on the source side
// and flattens everything into one breadth-first queue (a folder before its contents); the
// engine then creates each folder and copies each file: both sides open it at once (the first
// packet asked for with the source's open), and its packets follow with up to
// kMaxPiecesInFlight of them on their way (asked of the source or not yet acknowledged by the
// target). Each side answers its requests in order, so a reply always belongs to that side's
// oldest request. Once the current file's last piece has come from the source and gone to the
// target, the next file's opens go out behind it while the target acknowledges it (one file
// ahead: each side holds one file open for reading and one for writing, and a new open replaces
// it); the next file's replies wait in the engine until the current file is done. Every step is
// a common::FileTask emitted through sig_doTask, which the session client runs on the local
// worker or on the host; replies come back through the engine's own factories.
//
// Failed steps are put to the user (sig_errorOccurred) and the engine waits for setAction();
// an "all" choice answers later errors of the same type. stop() asks the source for a final
// packet and finishes after it (or after kCancelTimeout).
//
// Nothing is written outside the target folder: every name from a listing must be one path
// component (common::isValidPathComponent), and on the client's own disk the folder a file or
// folder goes into must resolve inside the target folder. Listings go at most kMaxDepth levels
// deep and hold at most kMaxEntries entries in all. Refused names and folders whose contents
// were not listed are put to the user in queue order (TYPE_INVALID_NAME, TYPE_LISTING_LIMIT);
// the copy can go on without them.
//
// A file is written under a temporary name and gets its own only after its last packet (see
// common::FilePacketWriter); a file cut short by an abort, a skip, a stop or a failure is
// discarded on the target, and an earlier file of that name stays as it was.
//
// Threading: made on the GUI thread, moved to the session client's thread (or the application's
// I/O thread) before start(); from then on every slot runs there.

#ifndef CLIENT_FILE_TRANSFER_FILE_TRANSFER_H
#define CLIENT_FILE_TRANSFER_FILE_TRANSFER_H

#include "base/source_location.h"
#include "client/file_transfer/file_queue_builder.h"
#include "common/file_transfer/file_task.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

class QTimer;

namespace client {

class FileTransferQueueBuilder;

class FileTransfer final : public QObject
{
    Q_OBJECT

public:
    enum class Type
    {
        DOWNLOADER = 0, // From the host to the client.
        UPLOADER = 1    // From the client to the host.
    };

    // One selected entry.
    struct Item
    {
        Item() = default;
        Item(const QString& name, bool is_directory, int64_t size)
            : name(name),
              is_directory(is_directory),
              size(size)
        {
        }

        bool operator==(const Item& other) const = default;

        QString name; // Relative to the source folder.
        bool is_directory = false;
        int64_t size = 0; // Bytes.
    };

    // One step of the queue.
    struct Task
    {
        enum Refusal
        {
            NOT_REFUSED = 0,
            REFUSED_NAME = 1, // The listed name is not a single path component.
            REFUSED_LISTING = 2 // The folder's contents were not listed (too deep, too many).
        };

        QString source_path;
        QString target_path;
        bool is_directory = false;
        bool overwrite = false;
        int64_t size = 0; // Bytes.
        // Levels below the selection (0 for a selected entry).
        int depth = 0;
        // A refused entry is not copied; it is reported to the user when the queue reaches it.
        Refusal refusal = NOT_REFUSED;
    };

    struct Error
    {
        enum Type
        {
            TYPE_QUEUE = 1,
            TYPE_CREATE_DIRECTORY = 2,
            TYPE_CREATE_FILE = 3,
            TYPE_OPEN_FILE = 4,
            TYPE_ALREADY_EXISTS = 5,
            TYPE_WRITE_FILE = 6,
            TYPE_READ_FILE = 7,
            TYPE_OTHER = 8,
            TYPE_INVALID_NAME = 9,   // A name from a listing is refused; path: as listed.
            TYPE_LISTING_LIMIT = 10, // A folder's contents are not copied; path: the folder.
            // The source sent more data than the size its first packet announced; path: the
            // source file. The target does not keep the file.
            TYPE_SIZE_EXCEEDED = 11
        };

        enum Action
        {
            ACTION_ASK = 0,
            ACTION_ABORT = 1,
            ACTION_SKIP = 2,
            ACTION_SKIP_ALL = 4,
            ACTION_REPLACE = 8,
            ACTION_REPLACE_ALL = 16
        };

        Error() = default;
        Error(Type type, proto::file_transfer::ErrorCode code, const QString& path)
            : type(type),
              code(code),
              path(path)
        {
        }

        // The bit set of actions the user may choose for this error's type.
        uint32_t availableActions() const { return availableActions(type); }
        static uint32_t availableActions(Type type);

        Type type = TYPE_OTHER;
        proto::file_transfer::ErrorCode code = proto::file_transfer::ERROR_CODE_UNKNOWN;
        QString path; // Empty when none.
    };

    // Bytes of one packet of the file worker.
    static constexpr int64_t kPacketSize = 262144;
    // Packets of one file on their way at once. Eight packets (2 MiB) fill the session
    // channel's socket buffer (2 MiB), so the link does not stand idle while a request travels
    // and each side's reply is handed on; more would only wait in queues. It also bounds what a
    // transfer holds: at most this many packets, on each side.
    static constexpr int kMaxPiecesInFlight = 8;
    // Files whose opens go out before their turn (behind the current file's last piece). One:
    // each side holds one file open for reading and one for writing, and a further open would
    // replace the next file's before its first piece is read or written. With the current file
    // it bounds what a transfer holds between files: the next file's three replies (its two
    // opens and its first piece).
    static constexpr int kMaxFilesAhead = 1;
    // Bounds of the queue build.
    static constexpr int kMaxDepth = 64;
    static constexpr int64_t kMaxEntries = 500000;
    static constexpr std::chrono::milliseconds kCancelTimeout{ 5000 };
    static constexpr std::chrono::milliseconds kSpeedUpdateInterval{ 1000 };

    using Clock = std::function<std::chrono::nanoseconds()>;

    FileTransfer(Type type, const QString& source_path, const QString& target_path,
                 const QList<Item>& items, QObject* parent = nullptr);
    ~FileTransfer() final;

    Type type() const { return type_; }
    QString sourcePath() const { return source_path_; }
    QString targetPath() const { return target_path_; }
    const QList<Item>& items() const { return items_; }

    // The time source of the speed figure (steady clock by default).
    void setClockForTesting(Clock clock) { clock_ = std::move(clock); }
    // Lower bounds of the queue build, for tests; set before start().
    void setLimitsForTesting(int max_depth, int64_t max_entries)
    {
        max_depth_ = max_depth;
        max_entries_ = max_entries;
    }
    // Smoothed speed from |bytes| counted over |elapsed_ms| and the previous |speed|; a zero or
    // negative interval keeps the previous speed.
    static int64_t calculateSpeed(int64_t previous_speed, int64_t bytes, int64_t elapsed_ms);

public Q_SLOTS:
    void start();
    void stop();
    void setAction(client::FileTransfer::Error::Type error_type,
                   client::FileTransfer::Error::Action action);

Q_SIGNALS:
    void sig_started();
    void sig_finished();
    void sig_progressChanged(int total, int current);
    void sig_currentItemChanged(const QString& source_path, const QString& target_path);
    void sig_currentSpeedChanged(qint64 speed);
    void sig_errorOccurred(const client::FileTransfer::Error& error);
    void sig_doTask(common::FileTask task);

private Q_SLOTS:
    void onTaskDone(common::FileTask task);

private:
    void onQueueBuilt(proto::file_transfer::ErrorCode error_code);
    void doCurrentTask(bool overwrite);
    void doNextTask();
    // Sends |task|'s opens to both sides and asks the source for its first piece.
    void sendOpens(const Task& task);
    void onSourceTaskDone(const common::FileTask& task);
    void onTargetTaskDone(const common::FileTask& task);
    void onSourcePacket(const common::FileTask& task);
    // Checks a piece of the source against the announced size and hands it to the target.
    void forwardPacket(const common::FileTask& task);
    void onTargetPacketDone(const common::FileTask& task);
    // Asks the source for further packets of the current file as far as the bound and the
    // announced size allow (a cancellation once the user stopped).
    void requestPackets();
    // The current file failed: the first failure is reported once nothing of the file is on its
    // way any more, so that no late reply is taken for the next file's.
    void failFile(Error::Type type, proto::file_transfer::ErrorCode code, const QString& path);
    // Reports the file's failure or moves to the next task once its last replies are in.
    void settleFile();
    void onError(Error::Type type, proto::file_transfer::ErrorCode code, const QString& path);
    void onFinished(const base::SourceLocation& location);
    void updateSpeed();
    void logIncompleteFile();
    // Sends the next file's opens behind the current file's last piece, when both sides are done
    // with what they were asked of the current file and the next entry is a file to copy.
    void openNextFile();
    // Whether the next file's opens went out and its target may have opened the file.
    bool nextTargetMayBeOpen() const;
    // Asks the target to discard the file it has open (the current one, or the next one whose
    // open went out), if any.
    void discardTargetFile();
    // Whether |task|'s target resolves inside the target folder (checked on the client's disk).
    bool isTargetInside(const Task& task) const;
    common::FileTask::Target sourceTarget() const;

    const Type type_;
    const QString source_path_;
    const QString target_path_;
    const QList<Item> items_;

    QPointer<common::FileTaskFactory> task_factory_source_;
    QPointer<common::FileTaskFactory> task_factory_target_;
    QPointer<QTimer> cancel_timer_;
    QMap<Error::Type, Error::Action> actions_;
    QPointer<FileTransferQueueBuilder> queue_builder_;
    QList<Task> tasks_;

    int64_t total_size_ = 0;
    int64_t total_transferred_size_ = 0;
    int64_t task_transferred_size_ = 0;
    // Bytes of data in the packets of the current file that the target acknowledged.
    int64_t task_written_size_ = 0;
    int total_percentage_ = 0;
    int task_percentage_ = 0;
    bool is_canceled_ = false;
    // The current file's target has been opened for writing and has not had its last packet.
    bool target_file_open_ = false;
    // A packet that discards the target's file is outstanding; its reply moves to the next task.
    bool discarding_target_file_ = false;
    // The current file's packets: requests the source has not answered, packets the target has
    // not acknowledged.
    int source_in_flight_ = 0;
    int target_in_flight_ = 0;
    // Announced by the source's first packet of the current file.
    bool size_announced_ = false;
    uint64_t announced_size_ = 0;
    // Data bytes the source sent of the current file.
    uint64_t received_size_ = 0;
    // The source's last packet of the file came (later replies of the source are stale); the
    // target acknowledged it.
    bool last_packet_received_ = false;
    bool last_packet_written_ = false;
    bool cancel_requested_ = false;
    // The file's first failure, reported by settleFile().
    bool file_failed_ = false;
    Error file_error_;
    // The source's first piece, waiting for the target to open the file.
    common::FileTask held_packet_;
    // The next file's opens are on their way (its download request and first packet request to
    // the source, its upload request to the target); the requests of each side not answered yet,
    // and the replies that came before the current file was done (at most three: the two opens
    // and the first piece), handled when it becomes the current file.
    bool next_opened_ = false;
    int next_source_in_flight_ = 0;
    int next_target_in_flight_ = 0;
    QList<common::FileTask> next_replies_;
    // The target folder as resolved on the client's disk (downloads only).
    QString canonical_target_path_;
    bool finished_ = false;

    QPointer<QTimer> speed_update_timer_;
    std::chrono::nanoseconds speed_update_timestamp_{ 0 };
    int64_t bytes_per_time_ = 0;
    int64_t speed_ = 0;
    Clock clock_;
    int max_depth_ = kMaxDepth;
    int64_t max_entries_ = kMaxEntries;

    Q_DISABLE_COPY_MOVE(FileTransfer)
};

// Lists the selected folders on the source side and flattens the selection into the copy
// queue. A child of its FileTransfer; same thread.
class FileTransferQueueBuilder final : public FileQueueBuilder<FileTransfer::Task>
{
    Q_OBJECT

public:
    FileTransferQueueBuilder(common::FileTask::Target target, QObject* parent);
    ~FileTransferQueueBuilder() final;

    void addTask(const QString& source_folder, const QString& target_folder,
                 const FileTransfer::Item& item, int depth = 0);
    void doPendingTasks();
    int64_t totalSize() const { return total_size_; }

private:
    void onTaskDone(common::FileTask task) final;
    void onAborted(proto::file_transfer::ErrorCode error_code) final;
    void refuseListing(const FileTransfer::Task& folder, QList<FileTransfer::Task>* list);

    int64_t total_size_ = 0;

    Q_DISABLE_COPY_MOVE(FileTransferQueueBuilder)
};

} // namespace client

Q_DECLARE_METATYPE(client::FileTransfer::Type)
Q_DECLARE_METATYPE(client::FileTransfer::Item)
Q_DECLARE_METATYPE(client::FileTransfer::Error)
Q_DECLARE_METATYPE(client::FileTransfer::Error::Type)
Q_DECLARE_METATYPE(client::FileTransfer::Error::Action)
Q_DECLARE_METATYPE(client::FileTransfer*)

#endif // CLIENT_FILE_TRANSFER_FILE_TRANSFER_H
