#include "base/win/event_enumerator.h"

#include "base/sys/scoped_sys_root.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace base {
namespace {

// A log of |count| records whose messages are "event 1" (oldest) .. "event <count>" (newest).
class EventEnumeratorTest : public ::testing::Test
{
protected:
    void writeLog(const QString& log, int count)
    {
        ASSERT_TRUE(QDir().mkpath(root_.filePath(QStringLiteral("eventlog"))));
        QFile file(root_.filePath(QStringLiteral("eventlog/%1.jsonl").arg(log)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 1; i <= count; ++i)
            file.write(QStringLiteral(R"({"MESSAGE":"event %1","PRIORITY":"6"})").arg(i).toUtf8() + "\n");
    }

    QStringList page(uint32_t start, uint32_t count, uint32_t* total)
    {
        EventEnumerator enumerator(QStringLiteral("Application"), start, count);
        *total = enumerator.count();
        QStringList messages;
        // Bounded: a page never holds more than the log.
        for (int guard = 0; !enumerator.isAtEnd() && guard < 10000; ++guard)
        {
            messages.append(enumerator.description());
            enumerator.advance();
        }
        return messages;
    }

    sys::ScopedSysRoot root_;
};

TEST_F(EventEnumeratorTest, PagingAtTheEdges)
{
    writeLog(QStringLiteral("Application"), 5);
    struct Case
    {
        uint32_t start;
        uint32_t count;
        uint32_t total;
        QStringList messages;
    } cases[] = {
        { 0, 10, 5, { "event 5", "event 4", "event 3", "event 2", "event 1" } },
        { 3, 10, 5, { "event 2", "event 1" } },
        { 7, 10, 5, { "event 1" } },
        { 1, 2, 5, { "event 4", "event 3" } },
        { 0, 0, 0, {} },
        // Values that wrap in 32 bits stay inside the log.
        { 0xFFFFFFFF, 10, 5, { "event 1" } },
        { 0x80000000, 0xFFFFFFFF, 5, { "event 1" } },
        { 0, 0xFFFFFFFF, 5, { "event 5", "event 4", "event 3", "event 2", "event 1" } },
        { 4, 0x80000000, 5, { "event 1" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
        uint32_t total = 0;
        EXPECT_EQ(page(c.start, c.count, &total), c.messages);
        EXPECT_EQ(total, c.total);
    }
}

TEST_F(EventEnumeratorTest, CountIsCapped)
{
    writeLog(QStringLiteral("Application"), static_cast<int>(EventEnumerator::kMaxCount) + 10);
    uint32_t total = 0;
    const QStringList messages = page(0, 0xFFFFFFFF, &total);
    EXPECT_EQ(total, EventEnumerator::kMaxCount + 10);
    EXPECT_EQ(messages.size(), static_cast<qsizetype>(EventEnumerator::kMaxCount));
    EXPECT_EQ(messages.first(), QStringLiteral("event %1").arg(EventEnumerator::kMaxCount + 10));
}

TEST_F(EventEnumeratorTest, MissingLogGivesAnEmptyPage)
{
    uint32_t total = 7;
    EXPECT_TRUE(page(0, 10, &total).isEmpty());
    EXPECT_EQ(total, 0u);
}

TEST_F(EventEnumeratorTest, FieldsAndDescriptions)
{
    ASSERT_TRUE(QDir().mkpath(root_.filePath(QStringLiteral("eventlog/messages/System"))));
    QFile templates(root_.filePath(QStringLiteral("eventlog/messages/System/disk.json")));
    ASSERT_TRUE(templates.open(QIODevice::WriteOnly));
    templates.write(R"({"3221487623":"Disk %1 has a bad block at %2.","7":"Only %1 and %5"})");
    templates.close();

    QFile log(root_.filePath(QStringLiteral("eventlog/System.jsonl")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    // Oldest first: a template with inserts, one that asks for a missing insert, one without
    // template, one without template or inserts, one with a journal message.
    log.write(R"({"SYSLOG_IDENTIFIER":"disk","KELTO_EVENT_ID":"3221487623","KELTO_INSERTS":["sda","42"],)"
              R"("PRIORITY":"2","SYSLOG_FACILITY":"0","__REALTIME_TIMESTAMP":"5000000"})" "\n"
              R"({"SYSLOG_IDENTIFIER":"disk","KELTO_EVENT_ID":"7","KELTO_INSERTS":["x"],"PRIORITY":"4"})" "\n"
              R"({"SYSLOG_IDENTIFIER":"app","KELTO_INSERTS":["a","b","c"]})" "\n"
              R"({"SYSLOG_IDENTIFIER":"app"})" "\n"
              R"({"SYSLOG_IDENTIFIER":"app","MESSAGE":"Started.","_TRANSPORT":"audit"})" "\n");
    log.close();

    EventEnumerator it(QStringLiteral("System"), 0, 10);
    ASSERT_EQ(it.count(), 5u);
    struct Expected
    {
        EventEnumerator::Type type;
        const char* description;
    } expected[] = {
        { EventEnumerator::Type::AUDIT_SUCCESS, "Started." },
        { EventEnumerator::Type::INFO, "" },
        { EventEnumerator::Type::INFO, "a; b; c" },
        { EventEnumerator::Type::WARN, "Only %1 and %5" },
        { EventEnumerator::Type::ERR, "Disk sda has a bad block at 42." },
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.description);
        ASSERT_FALSE(it.isAtEnd());
        EXPECT_EQ(it.type(), e.type);
        EXPECT_EQ(it.description(), QString::fromUtf8(e.description));
        if (e.type == EventEnumerator::Type::ERR)
        {
            // The id is shown by its low 16 bits; the template was found with all 32.
            EXPECT_EQ(it.eventId(), 3221487623u & 0xFFFF);
            EXPECT_EQ(it.time(), 5);
            EXPECT_EQ(it.category(), QStringLiteral("0"));
            EXPECT_EQ(it.source(), QStringLiteral("disk"));
        }
        it.advance();
    }
    EXPECT_TRUE(it.isAtEnd());
}

TEST(EventEnumeratorTypeTest, WindowsTypesMapToTheEnum)
{
    EXPECT_EQ(EventEnumerator::typeOf(0), EventEnumerator::Type::SUCCESS);
    EXPECT_EQ(EventEnumerator::typeOf(1), EventEnumerator::Type::ERR);
    EXPECT_EQ(EventEnumerator::typeOf(2), EventEnumerator::Type::WARN);
    EXPECT_EQ(EventEnumerator::typeOf(3), EventEnumerator::Type::UNKNOWN);
    EXPECT_EQ(EventEnumerator::typeOf(4), EventEnumerator::Type::INFO);
    EXPECT_EQ(EventEnumerator::typeOf(8), EventEnumerator::Type::AUDIT_SUCCESS);
    EXPECT_EQ(EventEnumerator::typeOf(16), EventEnumerator::Type::AUDIT_FAILURE);
}

} // namespace
} // namespace base
