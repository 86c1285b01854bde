#include "base/sys/event_log.h"

#include "base/sys/scoped_sys_root.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace base::sys {
namespace {

TEST(EventLogTest, JournalPriorityAndTransportGiveTheEventType)
{
    struct Case
    {
        const char* line;
        uint32_t type;
    } cases[] = {
        { R"({"PRIORITY":"0"})", EVENT_TYPE_ERROR },
        { R"({"PRIORITY":"3"})", EVENT_TYPE_ERROR },
        { R"({"PRIORITY":"4"})", EVENT_TYPE_WARNING },
        { R"({"PRIORITY":"5"})", EVENT_TYPE_INFORMATION },
        { R"({"PRIORITY":"7"})", EVENT_TYPE_INFORMATION },
        { R"({})", EVENT_TYPE_INFORMATION },
        { R"({"PRIORITY":"x"})", EVENT_TYPE_INFORMATION },
        { R"({"PRIORITY":"3","_TRANSPORT":"audit"})", EVENT_TYPE_AUDIT_SUCCESS },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        const std::optional<EventRecord> record = parseJournalEntry(c.line);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->type, c.type);
    }
}

TEST(EventLogTest, JournalFieldsAndLogChoice)
{
    struct Case
    {
        const char* line;
        const char* log;
        const char* source;
    } cases[] = {
        { R"({"SYSLOG_FACILITY":"4","SYSLOG_IDENTIFIER":"sshd"})", "Security", "sshd" },
        { R"({"SYSLOG_FACILITY":"10","_COMM":"sudo"})", "Security", "sudo" },
        { R"({"_TRANSPORT":"kernel","SYSLOG_IDENTIFIER":"kernel"})", "System", "kernel" },
        { R"({"_SYSTEMD_UNIT":"cron.service"})", "System", "cron.service" },
        { R"({"_SYSTEMD_UNIT":"user@1000.service","_SYSTEMD_USER_UNIT":"app.service","_COMM":"app"})", "Application", "app" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        const std::optional<EventRecord> record = parseJournalEntry(c.line);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->log, QLatin1String(c.log));
        EXPECT_EQ(record->source, QLatin1String(c.source));
    }

    const std::optional<EventRecord> full = parseJournalEntry(
        R"({"__REALTIME_TIMESTAMP":"1700000000123456","SYSLOG_FACILITY":"3","MESSAGE":"started",)"
        R"("KELTO_EVENT_ID":"65537","KELTO_INSERTS":["a","b"],"_BINARY":[1,2]})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->time, 1700000000);
    EXPECT_EQ(full->category, QStringLiteral("3"));
    EXPECT_EQ(full->message, QStringLiteral("started"));
    EXPECT_EQ(full->event_id, 65537u);
    EXPECT_EQ(full->inserts, QStringList({ QStringLiteral("a"), QStringLiteral("b") }));

    EXPECT_FALSE(parseJournalEntry("not json").has_value());
    EXPECT_FALSE(parseJournalEntry("[1,2]").has_value());
}

TEST(EventLogTest, InsertExpansion)
{
    const QStringList inserts = { QStringLiteral("one"), QStringLiteral("two") };
    struct Case
    {
        const char* text;
        bool ok;
        const char* result;
    } cases[] = {
        { "%1 and %2", true, "one and two" },
        { "100%% of %1", true, "100% of one" },
        { "%3 missing", false, "" },
        { "%0 and % stay", true, "%0 and % stay" },
        { "%12", false, "" },
        { "end %", true, "end %" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        QString result;
        EXPECT_EQ(expandInserts(QString::fromLatin1(c.text), inserts, &result), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(result, QLatin1String(c.result));
        }
    }
}

TEST(EventLogTest, EmulatedLogNumbersRecordsFromTheOldest)
{
    ScopedSysRoot root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("eventlog"))));
    QFile file(root.filePath(QStringLiteral("eventlog/System.jsonl")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"MESSAGE":"first"})" "\n" "garbage\n" "\n" R"({"MESSAGE":"third"})" "\n");
    file.close();

    EventLogSource source;
    EXPECT_FALSE(source.open(QStringLiteral("Application")));
    EXPECT_FALSE(source.open(QStringLiteral("../System")));
    ASSERT_TRUE(source.open(QStringLiteral("System")));
    EXPECT_EQ(source.count(), 3u);
    EXPECT_EQ(source.read(1)->message, QStringLiteral("first"));
    EXPECT_FALSE(source.read(2).has_value());
    EXPECT_EQ(source.read(3)->message, QStringLiteral("third"));
    EXPECT_FALSE(source.read(0).has_value());
    EXPECT_FALSE(source.read(4).has_value());
}

} // namespace
} // namespace base::sys
