#include "base/win/event_enumerator.h"

#include "base/logging.h"
#include "base/sys/sys_root.h"

#include <algorithm>

namespace base {

EventEnumerator::EventEnumerator(const QString& log_name, uint32_t start, uint32_t count)
    : log_name_(log_name)
{
    if (count == 0)
        return;

    auto source = std::make_unique<sys::EventLogSource>();
    if (!source->open(log_name))
    {
        LOG(ERROR) << "OpenEventLogW failed:" << log_name
                   << (sys::isEmulated() ? "has no readable record file in the emulated system"
                                         : "cannot be read from the system journal (journalctl)");
        return;
    }

    records_count_ = source->count();
    if (records_count_ != 0)
    {
        // The client chooses start and count: in 64 bits neither can wrap, so a start beyond
        // the log holds at the oldest record and a huge count stops there too.
        const int64_t oldest = source->oldest();
        const int64_t newest = oldest + static_cast<int64_t>(records_count_) - 1;
        const int64_t capped_count = std::min<int64_t>(count, kMaxCount);
        current_ = std::clamp<int64_t>(newest - static_cast<int64_t>(start), oldest, newest);
        end_ = std::max<int64_t>(current_ - capped_count + 1, oldest);

        LOG(INFO) << "Log name:" << log_name;
        LOG(INFO) << "First:" << oldest << "count:" << records_count_ << "pos:" << current_ << "end:" << end_;
        source_ = std::move(source);
    }
    else
    {
        LOG(INFO) << "Log name:" << log_name;
        LOG(INFO) << "First:" << source->oldest() << "count:" << 0 << "pos:" << 0 << "end:" << 0;
        source_ = std::move(source);
        current_ = -1;
        end_ = 0;
    }
}

EventEnumerator::~EventEnumerator() = default;

bool EventEnumerator::isAtEnd() const
{
    if (!source_)
        return true;
    while (current_ >= end_)
    {
        if (record_)
            return false;
        record_ = source_->read(static_cast<uint32_t>(current_));
        if (record_)
            return false;
        LOG(ERROR) << "ReadEventLogW failed";
        --current_;
    }
    return true;
}

void EventEnumerator::advance()
{
    record_.reset();
    --current_;
}

// static
EventEnumerator::Type EventEnumerator::typeOf(uint32_t event_type)
{
    switch (event_type)
    {
        case sys::EVENT_TYPE_ERROR: return Type::ERR;
        case sys::EVENT_TYPE_WARNING: return Type::WARN;
        case sys::EVENT_TYPE_INFORMATION: return Type::INFO;
        case sys::EVENT_TYPE_AUDIT_SUCCESS: return Type::AUDIT_SUCCESS;
        case sys::EVENT_TYPE_AUDIT_FAILURE: return Type::AUDIT_FAILURE;
        case sys::EVENT_TYPE_SUCCESS: return Type::SUCCESS;
        default: return Type::UNKNOWN;
    }
}

EventEnumerator::Type EventEnumerator::type() const
{
    return record_ ? typeOf(record_->type) : Type::UNKNOWN;
}

int64_t EventEnumerator::time() const
{
    return record_ ? record_->time : 0;
}

QString EventEnumerator::category() const
{
    return record_ ? record_->category : QString();
}

uint32_t EventEnumerator::eventId() const
{
    return record_ ? (record_->event_id & 0xFFFF) : 0;
}

QString EventEnumerator::source() const
{
    return record_ ? record_->source : QString();
}

QString EventEnumerator::description() const
{
    if (!record_ || !source_)
        return QString();

    const QStringList inserts = record_->inserts.mid(0, kMaxInserts);
    // A registered template is formatted with the full 32-bit id; one that asks for more
    // insertion strings than the record has is shown as written, without inserts.
    if (std::optional<QString> text = source_->messageTemplate(record_->source, record_->event_id))
    {
        QString result;
        if (sys::expandInserts(*text, inserts, &result))
            return result;
        return *text;
    }
    // Journal messages come formatted by the program that logged them.
    if (!record_->message.isEmpty())
        return record_->message;
    return inserts.join(QStringLiteral("; "));
}

} // namespace base
