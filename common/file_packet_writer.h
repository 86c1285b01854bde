// Reassembles an uploaded file from its packets. The first packet announces the size; every
// later packet must continue it, and the last one must complete it exactly. Anything else
// (data before the first packet, more data than announced, a last packet that leaves the file
// short) fails the write. A writer dropped while its file is still open (unfinished, failed or
// cancelled upload) deletes the partial file, so an incomplete copy never stays on disk.
// Owned by the file worker and used on its thread only.

#ifndef COMMON_FILE_PACKET_WRITER_H
#define COMMON_FILE_PACKET_WRITER_H

#include "proto/file_transfer.pb.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>

namespace common {

class FilePacketWriter
{
public:
    // Takes |file| (open for writing) created at |path|.
    FilePacketWriter(const QString& path, std::unique_ptr<QFile> file);
    // Deletes the file when it is still open.
    ~FilePacketWriter();

    // False when the packet is refused or cannot be written; the caller then drops the writer.
    // An empty LAST_PACKET without FIRST_PACKET is a cancellation: accepted, the file stays open
    // and is deleted when the writer is dropped.
    bool writeNextPacket(const proto::file_transfer::Packet& packet);

    // True once the last packet completed the file and it was closed.
    bool isComplete() const { return complete_; }

private:
    const QString path_;
    std::unique_ptr<QFile> file_;
    // Announced by the first packet.
    uint64_t file_size_ = 0;
    // Bytes still expected.
    uint64_t left_size_ = 0;
    bool started_ = false;
    bool complete_ = false;

    Q_DISABLE_COPY_MOVE(FilePacketWriter)
};

} // namespace common

#endif // COMMON_FILE_PACKET_WRITER_H
