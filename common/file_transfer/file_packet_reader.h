// Cuts one open source file into packets of at most 256 KiB for a download: the first packet
// carries the file's size, the last one is marked as such. Owned by the file worker, which keeps
// at most one reader and uses it on its own thread only.

#ifndef COMMON_FILE_TRANSFER_FILE_PACKET_READER_H
#define COMMON_FILE_TRANSFER_FILE_PACKET_READER_H

#include "base/sequence_checker.h"
#include "proto/file_transfer.pb.h"

#include <QFile>

#include <cstdint>
#include <memory>

namespace common {

class FilePacketReader
{
public:
    // Bytes of file data in one packet at most, which bounds each packet message.
    static constexpr uint64_t kMaxPacketSize = 262144;

    // Takes |file| (open for reading); its size at this moment is the size that is sent.
    explicit FilePacketReader(std::unique_ptr<QFile> file);
    ~FilePacketReader();

    // The next piece, or an empty LAST_PACKET when |request| asks to cancel. Null when the file
    // cannot be read (also when it ends before the size it had when opened): the transfer is
    // over and the reader should be dropped.
    std::unique_ptr<proto::file_transfer::Packet> readNextPacket(
        const proto::file_transfer::PacketRequest& request);

    // Reads the piece the next request will get now, so that the read overlaps the time until
    // that request arrives. The next readNextPacket() gives it (or its failure) as if read then;
    // a cancellation drops it. Does nothing when a piece is already waiting or the file is done.
    void readAhead();

private:
    // Reads the next piece from the file; null on a read failure.
    std::unique_ptr<proto::file_transfer::Packet> readPacket();

    std::unique_ptr<QFile> file_;
    // Size of the file when it was opened; 0 after the last packet.
    uint64_t file_size_;
    // Bytes not yet read.
    uint64_t left_size_;
    // The piece read ahead, and whether reading it failed.
    std::unique_ptr<proto::file_transfer::Packet> ahead_;
    bool ahead_failed_ = false;
    base::SequenceChecker sequence_checker_;

    Q_DISABLE_COPY_MOVE(FilePacketReader)
};

} // namespace common

#endif // COMMON_FILE_TRANSFER_FILE_PACKET_READER_H
