// One page of an event log (Application, Security or System), newest record first, with the
// display fields of each record. The host's system-information provider builds one per request
// for a page of a log and walks it: while (!isAtEnd()) { read fields; advance(); }.
// The page bounds come from the client: they are computed in 64 bits, clamped into the log and
// the count is capped at kMaxCount. Not shared between threads.

#ifndef BASE_WIN_EVENT_ENUMERATOR_H
#define BASE_WIN_EVENT_ENUMERATOR_H

#include "base/sys/event_log.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace base {

class EventEnumerator
{
    Q_GADGET

public:
    enum class Type
    {
        UNKNOWN = 0,
        ERR = 1,
        WARN = 2,
        INFO = 3,
        AUDIT_SUCCESS = 4,
        AUDIT_FAILURE = 5,
        SUCCESS = 6
    };
    Q_ENUM(Type)

    // A page holds at most this many records, whatever the client asks for.
    static constexpr uint32_t kMaxCount = 1000;
    // At most this many insertion strings take part in a description.
    static constexpr int kMaxInserts = 100;

    EventEnumerator(const QString& log_name, uint32_t start, uint32_t count);
    ~EventEnumerator();

    uint32_t count() const { return records_count_; }
    bool isAtEnd() const;
    void advance();

    Type type() const;
    int64_t time() const;
    QString category() const;
    uint32_t eventId() const;
    QString source() const;
    QString description() const;

    // The Windows-style event type of a record mapped to Type.
    static Type typeOf(uint32_t event_type);

private:
    QString log_name_;
    std::unique_ptr<sys::EventLogSource> source_;  // Null when nothing is open.
    uint32_t records_count_ = 0;
    int64_t end_ = 0;
    mutable int64_t current_ = 0;
    mutable std::optional<sys::EventRecord> record_;

    Q_DISABLE_COPY_MOVE(EventEnumerator)
};

} // namespace base

#endif // BASE_WIN_EVENT_ENUMERATOR_H
