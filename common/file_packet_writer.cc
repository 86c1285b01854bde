#include "common/file_packet_writer.h"

#include "base/logging.h"

namespace common {

FilePacketWriter::FilePacketWriter(const QString& path, std::unique_ptr<QFile> file)
    : path_(path),
      file_(std::move(file))
{
}

FilePacketWriter::~FilePacketWriter()
{
    if (file_ && file_->isOpen())
    {
        file_->close();
        if (!QFile::remove(path_))
            LOG(WARNING) << "Unable to remove unfinished file:" << path_;
    }
}

bool FilePacketWriter::writeNextPacket(const proto::file_transfer::Packet& packet)
{
    const uint32_t flags = packet.flags();
    const bool first = flags & proto::file_transfer::Packet::FIRST_PACKET;
    const bool last = flags & proto::file_transfer::Packet::LAST_PACKET;
    const uint64_t size = packet.data().size();

    if (complete_ || !file_->isOpen())
    {
        LOG(ERROR) << "Wrong packet size (the file is already complete)";
        return false;
    }

    if (size == 0)
    {
        if (!last)
        {
            LOG(ERROR) << "Wrong packet size";
            return false;
        }
        if (!first)
            return true; // Cancelled: the file stays open and goes with the writer.
    }

    if (first)
    {
        if (started_)
        {
            LOG(ERROR) << "Wrong packet size (second first packet)";
            return false;
        }
        started_ = true;
        file_size_ = packet.file_size();
        left_size_ = file_size_;
    }
    else if (!started_)
    {
        LOG(ERROR) << "Wrong packet size (data before the first packet)";
        return false;
    }

    if (size > left_size_)
    {
        LOG(ERROR) << "Wrong packet size (" << size << "bytes with" << left_size_ << "left)";
        return false;
    }

    if (size > 0)
    {
        if (!file_->seek(static_cast<qint64>(file_size_ - left_size_)))
        {
            LOG(ERROR) << "seek failed";
            return false;
        }
        if (file_->write(packet.data().data(), static_cast<qint64>(size)) != static_cast<qint64>(size))
        {
            LOG(ERROR) << "Unable to write file:" << file_->errorString();
            return false;
        }
        left_size_ -= size;
    }

    if (last)
    {
        if (left_size_ != 0)
        {
            LOG(ERROR) << "Wrong packet size (the last packet leaves" << left_size_
                       << "of" << file_size_ << "bytes missing)";
            return false;
        }
        if (!file_->flush())
        {
            LOG(ERROR) << "Unable to write file:" << file_->errorString();
            return false;
        }
        file_->close();
        file_size_ = 0;
        complete_ = true;
    }

    return true;
}

} // namespace common
