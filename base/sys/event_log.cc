#include "base/sys/event_log.h"

#include "base/logging.h"
#include "base/sys/sys_root.h"
#include "base/sys/system_programs.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

namespace base::sys {

namespace {

// An emulated log larger than this is cut to its newest lines.
constexpr qsizetype kMaxEmulatedLines = 1000000;
constexpr int kJournalTimeoutMs = 10000;

QString fieldText(const QJsonObject& object, const char* name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    // journalctl writes binary fields as arrays of bytes; they are no text.
    return value.isString() ? value.toString() : QString();
}

bool isLogName(const QString& log)
{
    return log == QLatin1String("Application") || log == QLatin1String("Security") ||
           log == QLatin1String("System");
}

// Which of the three logs a journal entry belongs to: authentication facilities (auth 4,
// authpriv 10) are Security, the kernel and system units are System, the rest Application.
QString logOfJournalEntry(const QJsonObject& object)
{
    const QString facility = fieldText(object, "SYSLOG_FACILITY");
    if (facility == QLatin1String("4") || facility == QLatin1String("10"))
        return QStringLiteral("Security");
    if (fieldText(object, "_TRANSPORT") == QLatin1String("kernel"))
        return QStringLiteral("System");
    if (!fieldText(object, "_SYSTEMD_UNIT").isEmpty() && fieldText(object, "_SYSTEMD_USER_UNIT").isEmpty())
        return QStringLiteral("System");
    return QStringLiteral("Application");
}

} // namespace

std::optional<EventRecord> parseJournalEntry(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    EventRecord record;
    bool ok = false;
    const qint64 usec = fieldText(object, "__REALTIME_TIMESTAMP").toLongLong(&ok);
    record.time = ok && usec > 0 ? usec / 1000000 : 0;

    const QString priority = fieldText(object, "PRIORITY");
    const int level = priority.toInt(&ok);
    if (fieldText(object, "_TRANSPORT") == QLatin1String("audit"))
        record.type = EVENT_TYPE_AUDIT_SUCCESS;
    else if (ok && level >= 0 && level <= 3)
        record.type = EVENT_TYPE_ERROR;
    else if (ok && level == 4)
        record.type = EVENT_TYPE_WARNING;
    else
        record.type = EVENT_TYPE_INFORMATION;

    const uint32_t event_id = fieldText(object, "KELTO_EVENT_ID").toUInt(&ok);
    record.event_id = ok ? event_id : 0;

    const QString facility = fieldText(object, "SYSLOG_FACILITY");
    facility.toUInt(&ok);
    if (ok)
        record.category = facility;

    record.source = fieldText(object, "SYSLOG_IDENTIFIER");
    if (record.source.isEmpty())
        record.source = fieldText(object, "_COMM");
    if (record.source.isEmpty())
        record.source = fieldText(object, "_SYSTEMD_UNIT");

    record.message = fieldText(object, "MESSAGE");
    const QJsonValue inserts = object.value(QLatin1String("KELTO_INSERTS"));
    if (inserts.isArray())
    {
        for (const QJsonValue& insert : inserts.toArray())
            record.inserts.append(insert.toString());
    }
    record.log = logOfJournalEntry(object);
    return record;
}

bool expandInserts(const QString& text, const QStringList& inserts, QString* result)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const QChar c = text[i];
        if (c != QLatin1Char('%') || i + 1 >= text.size())
        {
            out.append(c);
            continue;
        }
        const QChar next = text[i + 1];
        if (next == QLatin1Char('%'))
        {
            out.append(next);
            ++i;
            continue;
        }
        if (!next.isDigit() || next == QLatin1Char('0'))
        {
            out.append(c);
            continue;
        }
        int number = next.digitValue();
        ++i;
        if (i + 1 < text.size() && text[i + 1].isDigit())
        {
            number = number * 10 + text[i + 1].digitValue();
            ++i;
        }
        if (number > inserts.size())
            return false;
        out.append(inserts[number - 1]);
    }
    *result = out;
    return true;
}

EventLogSource::EventLogSource() = default;
EventLogSource::~EventLogSource() = default;

bool EventLogSource::open(const QString& log)
{
    records_.clear();
    log_.clear();
    if (!isLogName(log))
        return false;
    log_ = log;
    return isEmulated() ? openEmulated(log) : openJournal(log);
}

bool EventLogSource::openEmulated(const QString& log)
{
    QFile file(sysRootPath(QStringLiteral("eventlog/%1.jsonl").arg(log)));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd())
    {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        std::optional<EventRecord> record = parseJournalEntry(line);
        // A line that does not parse is kept as an unreadable record so numbering stays stable.
        records_.append(std::move(record));
        if (records_.size() > kMaxEmulatedLines)
            records_.removeFirst();
    }
    return true;
}

bool EventLogSource::openJournal(const QString& log)
{
    const QString journalctl = systemProgram(QStringLiteral("journalctl"));
    if (journalctl.isEmpty())
    {
        LOG(INFO) << "journalctl is not installed";
        return false;
    }

    QProcess process;
    process.start(journalctl, { QStringLiteral("-o"), QStringLiteral("json"), QStringLiteral("--no-pager"),
                                QStringLiteral("-q"), QStringLiteral("-n"),
                                QString::number(kMaxJournalEntries) });
    if (!process.waitForFinished(kJournalTimeoutMs) || process.exitStatus() != QProcess::NormalExit)
    {
        process.kill();
        process.waitForFinished(1000);
        LOG(ERROR) << "journalctl failed:" << process.errorString();
        return false;
    }
    const QByteArray output = process.readAllStandardOutput();
    for (const QByteArray& line : output.split('\n'))
    {
        if (line.isEmpty())
            continue;
        std::optional<EventRecord> record = parseJournalEntry(line);
        if (record && record->log == log)
            records_.append(std::move(record));
    }
    return true;
}

std::optional<EventRecord> EventLogSource::read(uint32_t number) const
{
    if (number < oldest())
        return std::nullopt;
    const uint64_t index = static_cast<uint64_t>(number) - oldest();
    if (index >= static_cast<uint64_t>(records_.size()))
        return std::nullopt;
    return records_[static_cast<qsizetype>(index)];
}

std::optional<QString> EventLogSource::messageTemplate(const QString& source, uint32_t event_id) const
{
    if (!isEmulated() || log_.isEmpty() || source.isEmpty() || source.contains(QLatin1Char('/')) ||
        source.startsWith(QLatin1Char('.')))
    {
        return std::nullopt;
    }
    QFile file(sysRootPath(QStringLiteral("eventlog/messages/%1/%2.json").arg(log_, source)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject templates = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonValue value = templates.value(QString::number(event_id));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace base::sys
