#include "common/file_object.h"

#include "base/logging.h"
#include "common/file_group_descriptor.h"

#include <algorithm>
#include <cstring>

namespace common {

namespace {

// Registered clipboard formats are numbered from 0xC000, as on the systems that define them.
constexpr uint16_t kFileGroupDescriptorFormat = 0xC000;
constexpr uint16_t kFileContentsFormat = 0xC001;

} // namespace

uint16_t fileGroupDescriptorFormat()
{
    return kFileGroupDescriptorFormat;
}

uint16_t fileContentsFormat()
{
    return kFileContentsFormat;
}

long RefCounted::release()
{
    const long left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

ComResult FileStream::read(void* buffer, uint32_t count, uint32_t* read_count)
{
    uint32_t total = 0;
    while (total < count)
    {
        std::unique_lock lock(mutex_);
        if (ended_)
        {
            if (read_count)
                *read_count = total;
            return kComFalse;
        }
        if (!buffer_.isEmpty())
        {
            const uint32_t size = std::min<uint32_t>(static_cast<uint32_t>(buffer_.size()),
                                                     count - total);
            std::memcpy(static_cast<char*>(buffer) + total, buffer_.constData(), size);
            buffer_.remove(0, size);
            total += size;
            continue;
        }
        data_ready_.wait(lock, [this]() { return ended_ || !buffer_.isEmpty(); });
    }

    if (read_count)
        *read_count = total;
    return total > 0 ? kComOk : kComFalse;
}

ComResult FileStream::write(const void* /* buffer */, uint32_t /* count */, uint32_t* /* written */)
{
    LOG(ERROR) << "NOT IMPLEMENTED";
    return kComAccessDenied;
}

ComResult FileStream::seek()
{
    LOG(ERROR) << "NOT IMPLEMENTED";
    return kComInvalidFunction;
}

void FileStream::append(const QByteArray& data)
{
    {
        std::scoped_lock lock(mutex_);
        buffer_.append(data);
    }
    data_ready_.notify_all();
}

void FileStream::end()
{
    {
        std::scoped_lock lock(mutex_);
        ended_ = true;
    }
    data_ready_.notify_all();
}

qsizetype FileStream::pendingBytes()
{
    std::scoped_lock lock(mutex_);
    return buffer_.size();
}

FormatEnumerator::FormatEnumerator(std::shared_ptr<const QList<Entry>> entries, int64_t position)
    : entries_(std::move(entries)),
      position_(position)
{
    // Nothing else.
}

ComResult FormatEnumerator::next(uint32_t count, Entry* entries, uint32_t* fetched)
{
    uint32_t copied = 0;
    while (copied < count && position_ < entries_->size())
        entries[copied++] = entries_->at(position_++);
    if (fetched)
        *fetched = copied;
    return copied == count ? kComOk : kComFalse;
}

ComResult FormatEnumerator::skip(uint32_t count)
{
    const int64_t end = entries_->size();
    position_ += count;
    if (position_ > end)
    {
        position_ = end;
        return kComFalse;
    }
    return position_ == end ? kComFalse : kComOk;
}

ComResult FormatEnumerator::reset()
{
    position_ = 0;
    return kComOk;
}

ComResult FormatEnumerator::clone(FormatEnumerator** result)
{
    *result = new FormatEnumerator(entries_, position_);
    return kComOk;
}

// static
FileObject* FileObject::create(const proto::desktop::ClipboardEvent::FileList& list)
{
    if (list.file_size() == 0)
        return nullptr;
    return new FileObject(list);
}

FileObject::FileObject(const proto::desktop::ClipboardEvent::FileList& list)
    : list_(list)
{
    // Nothing else.
}

FileObject::~FileObject()
{
    if (current_stream_)
    {
        current_stream_->end();
        current_stream_->release();
    }
}

ComResult FileObject::getData(uint16_t format, int lindex, QByteArray* descriptor,
                              FileStream** stream)
{
    if (format == kFileGroupDescriptorFormat)
    {
        CHECK(list_.file_size() > 0);
        *descriptor = buildFileGroupDescriptor(list_);
        return kComOk;
    }

    if (format != kFileContentsFormat)
        return kComInvalidFormat;

    if (lindex < 0 || lindex >= list_.file_size())
    {
        LOG(ERROR) << "Invalid lindex:" << lindex << "(count:" << list_.file_size() << ")";
        return kComInvalidLindex;
    }
    const proto::desktop::ClipboardEvent::FileList::File& file = list_.file(lindex);
    if (file.is_dir())
    {
        LOG(ERROR) << "Directory index passed:" << lindex;
        return kComInvalidLindex;
    }

    LOG(INFO) << "File to copy:" << QString::fromStdString(file.path());

    auto* new_stream = new FileStream();
    if (current_stream_)
    {
        current_stream_->end();
        current_stream_->release();
    }
    current_stream_ = new_stream;

    new_stream->addRef();
    *stream = new_stream;
    return kComOk;
}

ComResult FileObject::queryGetData(uint16_t format) const
{
    return format == kFileGroupDescriptorFormat || format == kFileContentsFormat
               ? kComOk
               : kComInvalidFormat;
}

ComResult FileObject::enumFormatEtc(Direction direction, FormatEnumerator** result)
{
    if (direction != Direction::GET)
    {
        LOG(ERROR) << "NOT IMPLEMENTED";
        return kComNotImplemented;
    }
    static const auto entries = std::make_shared<const QList<FormatEnumerator::Entry>>(
        QList<FormatEnumerator::Entry>{{kFileGroupDescriptorFormat, false},
                                       {kFileContentsFormat, true}});
    *result = new FormatEnumerator(entries);
    return kComOk;
}

} // namespace common
