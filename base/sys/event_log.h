// The system's event records as the event-log reader sees them: three logs (Application,
// Security, System), records numbered from the oldest, each with a Windows-style event type,
// time, source, category, id and message. Two backends: the systemd journal (journalctl's JSON
// output, the newest kMaxJournalEntries entries, sorted into the three logs) and an emulated
// one that reads <sys root>/eventlog/<log>.jsonl (one journal-style JSON object per line,
// oldest first) with message templates in <sys root>/eventlog/messages/<log>/<source>.json.
// A source is loaded once by open(); objects belong to one thread.

#ifndef BASE_SYS_EVENT_LOG_H
#define BASE_SYS_EVENT_LOG_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace base::sys {

// Windows-style event types: the bits the event-log reader maps to its Type.
enum EventType : uint32_t
{
    EVENT_TYPE_SUCCESS = 0,
    EVENT_TYPE_ERROR = 1,
    EVENT_TYPE_WARNING = 2,
    EVENT_TYPE_INFORMATION = 4,
    EVENT_TYPE_AUDIT_SUCCESS = 8,
    EVENT_TYPE_AUDIT_FAILURE = 16,
};

struct EventRecord
{
    int64_t time = 0;        // Seconds since 1970-01-01 UTC.
    uint32_t type = EVENT_TYPE_INFORMATION;
    uint32_t event_id = 0;   // Journal entries carry none unless they hold KELTO_EVENT_ID.
    QString category;        // The syslog facility as decimal text; empty without one.
    QString source;          // SYSLOG_IDENTIFIER, else _COMM, else _SYSTEMD_UNIT.
    QString message;         // MESSAGE: already formatted by the program that logged it.
    QStringList inserts;     // KELTO_INSERTS: insertion strings for a message template.
    QString log;             // "Application", "Security" or "System" (journal backend).

    bool operator==(const EventRecord& other) const = default;
};

// One line of journalctl's JSON output (or of an emulated log). nullopt for text that is not a
// JSON object. PRIORITY 0-3 is an error, 4 a warning, 5-7 information (also when missing);
// _TRANSPORT "audit" makes an audit success.
std::optional<EventRecord> parseJournalEntry(const QByteArray& line);

// Expands %1..%99 of |text| with |inserts| ("%%" is a percent sign). False when the text refers
// to an insertion string that |inserts| does not hold.
bool expandInserts(const QString& text, const QStringList& inserts, QString* result);

class EventLogSource
{
public:
    // The journal is read up to this many entries back; older ones are not seen.
    static constexpr int kMaxJournalEntries = 10000;

    EventLogSource();
    ~EventLogSource();

    // Loads |log|; false when there is no such log or it cannot be read.
    bool open(const QString& log);
    uint32_t count() const { return static_cast<uint32_t>(records_.size()); }
    // Number of the oldest record; records are numbered oldest() .. oldest() + count() - 1.
    uint32_t oldest() const { return 1; }
    std::optional<EventRecord> read(uint32_t number) const;

    // The message template registered for |source| and the full |event_id| (emulated logs
    // only; journal messages come formatted). nullopt when there is none.
    std::optional<QString> messageTemplate(const QString& source, uint32_t event_id) const;

private:
    bool openEmulated(const QString& log);
    bool openJournal(const QString& log);

    QString log_;
    QList<std::optional<EventRecord>> records_;  // Oldest first; nullopt = unreadable.
};

} // namespace base::sys

#endif // BASE_SYS_EVENT_LOG_H
