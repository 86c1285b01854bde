// Reassembles an uploaded file from its packets. The first packet announces the size; every
// later packet must continue it, and the last one must complete it exactly. Anything else
// (data before the first packet, more data than announced, a last packet that leaves the file
// short) fails the write.
//
// The packets are written to a temporary file with a short hidden name (".kelto-<random>.part")
// in the target's folder. Only after the last packet has been written and the file closed is it
// synced to disk and given its final name, by one atomic rename; an earlier file of that name is replaced only at
// that moment (and only when replacing was asked for), so it is never truncated or left half
// written. A writer dropped before that (unfinished, failed or cancelled upload) deletes the
// temporary file and leaves the final name as it was.
//
// While it writes, the writer holds an exclusive lock (flock) on its temporary file, which the
// kernel releases when the writer's process ends however it ends. A temporary file that nobody
// holds locked was left by a writer that is gone (a killed file agent): the first upload of a
// process into a folder removes those of its user there (removeStaleTemporaryFiles), and never
// a file that another writer still holds, nor one whose name is not of the writer's own form.
//
// Owned by the file worker and used on its thread only.

#ifndef COMMON_FILE_TRANSFER_FILE_PACKET_WRITER_H
#define COMMON_FILE_TRANSFER_FILE_PACKET_WRITER_H

#include "proto/file_transfer.pb.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>

namespace common {

class FilePacketWriter
{
public:
    // Opens a new temporary file beside |path|. Null (logged) when |path| names a folder or the
    // temporary file cannot be created; then |disk_full| (when given) tells whether for want of
    // space or inodes. With |replace| false the final rename never replaces anything, not even a
    // file that appears at |path| while the upload runs.
    static std::unique_ptr<FilePacketWriter> create(const QString& path, bool replace,
                                                    bool* disk_full = nullptr);

    // Removes the temporary files in |folder| that belong to this process's user and that no
    // writer holds any more; returns how many. Once per folder and process (later calls for the
    // same folder do nothing), so that an upload does not list a large folder each time.
    static int removeStaleTemporaryFiles(const QString& folder);

    // Deletes the temporary file unless the upload was completed.
    ~FilePacketWriter();

    // False when the packet is refused or cannot be written; the caller then drops the writer.
    // An empty LAST_PACKET without FIRST_PACKET is a cancellation: accepted, the file stays open
    // and is deleted when the writer is dropped.
    bool writeNextPacket(const proto::file_transfer::Packet& packet);

    // True when the last failed write failed for want of space (ENOSPC, EDQUOT).
    bool isDiskFull() const { return disk_full_; }

    // True once the last packet completed the file and it has its final name.
    bool isComplete() const { return complete_; }

    const QString& path() const { return path_; }
    const QString& temporaryPath() const { return temporary_path_; }

    // Whether |name| has the form of a temporary file of an upload.
    static bool isTemporaryName(const QString& name);

private:
    FilePacketWriter(const QString& path, const QString& temporary_path,
                     std::unique_ptr<QFile> file, bool replace);

    // Syncs and closes the temporary file and renames it to the final name.
    bool commit();
    void noteWriteError(int error);

    const QString path_;
    const QString temporary_path_;
    std::unique_ptr<QFile> file_;
    const bool replace_;
    // Announced by the first packet.
    uint64_t file_size_ = 0;
    // Bytes still expected.
    uint64_t left_size_ = 0;
    bool started_ = false;
    bool complete_ = false;
    bool disk_full_ = false;

    Q_DISABLE_COPY_MOVE(FilePacketWriter)
};

} // namespace common

#endif // COMMON_FILE_TRANSFER_FILE_PACKET_WRITER_H
