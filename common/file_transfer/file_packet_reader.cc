#include "common/file_transfer/file_packet_reader.h"

#include "base/logging.h"

#include <algorithm>

namespace common {

FilePacketReader::FilePacketReader(std::unique_ptr<QFile> file)
    : file_(std::move(file)),
      file_size_(static_cast<uint64_t>(std::max<qint64>(file_->size(), 0))),
      left_size_(file_size_)
{
}

FilePacketReader::~FilePacketReader() = default;

std::unique_ptr<proto::file_transfer::Packet> FilePacketReader::readNextPacket(
    const proto::file_transfer::PacketRequest& request)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (request.flags() & proto::file_transfer::PacketRequest::CANCEL)
    {
        ahead_.reset();
        ahead_failed_ = false;
        auto packet = std::make_unique<proto::file_transfer::Packet>();
        packet->set_flags(proto::file_transfer::Packet::LAST_PACKET);
        return packet;
    }

    if (ahead_failed_)
    {
        ahead_failed_ = false;
        return nullptr;
    }
    if (ahead_)
        return std::move(ahead_);

    return readPacket();
}

void FilePacketReader::readAhead()
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (ahead_ || ahead_failed_ || !file_->isOpen())
        return;
    ahead_ = readPacket();
    ahead_failed_ = !ahead_;
}

std::unique_ptr<proto::file_transfer::Packet> FilePacketReader::readPacket()
{
    auto packet = std::make_unique<proto::file_transfer::Packet>();

    if (!file_->isOpen())
    {
        LOG(ERROR) << "Unable to read file";
        return nullptr;
    }

    const uint64_t packet_size = std::min(left_size_, kMaxPacketSize);
    std::string* data = packet->mutable_data();
    data->resize(packet_size);

    if (!file_->seek(static_cast<qint64>(file_size_ - left_size_)))
    {
        LOG(ERROR) << "Unable to seek file";
        return nullptr;
    }

    // A file that shrank since it was opened must not be sent as if it still had its old size:
    // the copy would be padded with bytes that never were in the file.
    uint64_t read_size = 0;
    while (read_size < packet_size)
    {
        const qint64 result = file_->read(data->data() + read_size,
                                          static_cast<qint64>(packet_size - read_size));
        if (result <= 0)
            break;
        read_size += static_cast<uint64_t>(result);
    }
    if (read_size != packet_size)
    {
        data->resize(read_size);
        LOG(ERROR) << "Unable to read file:" << file_->errorString() << "(read" << read_size
                   << "of" << packet_size << "bytes)";
        return nullptr;
    }

    uint32_t flags = proto::file_transfer::Packet::NO_FLAGS;
    if (left_size_ == file_size_)
    {
        flags |= proto::file_transfer::Packet::FIRST_PACKET;
        packet->set_file_size(file_size_);
    }

    left_size_ -= packet_size;
    if (left_size_ == 0)
    {
        file_size_ = 0;
        file_->close();
        flags |= proto::file_transfer::Packet::LAST_PACKET;
    }

    packet->set_flags(flags);
    return packet;
}

} // namespace common
