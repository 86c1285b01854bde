// Meta-type registration of the generated types, and messages crossing threads in queued
// signals.

#include "proto/desktop.pb.h"
#include "proto/file_transfer.pb.h"
#include "proto/relay.pb.h"
#include "proto/shell.pb.h"
#include "proto/system_info.pb.h"
#include "proto/task_manager.pb.h"

#include "base/testing/test_support.h"

#include <QMetaType>
#include <QObject>
#include <QThread>
#include <QVariant>
#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(MetaTypesTest, QualifiedAndGeneratedNamesResolveToTheGeneratedType)
{
    struct Case
    {
        const char* qualified;
        const char* generated;
        QMetaType type;
    } const cases[] = {
        { "proto::desktop::ClipboardEvent::FileList::File",
          "proto::desktop::ClipboardEvent_FileList_File",
          QMetaType::fromType<proto::desktop::ClipboardEvent_FileList_File>() },
        { "proto::desktop::KeyEvent::Flags", "proto::desktop::KeyEvent_Flags",
          QMetaType::fromType<proto::desktop::KeyEvent_Flags>() },
        { "proto::relay::PeerToRelay::Secret", "proto::relay::PeerToRelay_Secret",
          QMetaType::fromType<proto::relay::PeerToRelay_Secret>() },
        { "proto::system_info::Memory::Module", "proto::system_info::Memory_Module",
          QMetaType::fromType<proto::system_info::Memory_Module>() },
        { "proto::system_info::PowerOptions::BatteryStatus",
          "proto::system_info::PowerOptions_BatteryStatus",
          QMetaType::fromType<proto::system_info::PowerOptions_BatteryStatus>() },
        { "proto::task_manager::ProcessListRequest::Flags",
          "proto::task_manager::ProcessListRequest_Flags",
          QMetaType::fromType<proto::task_manager::ProcessListRequest_Flags>() },
        { "proto::desktop::Point", "proto::desktop::Point",
          QMetaType::fromType<proto::desktop::Point>() },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.qualified);
        const QMetaType qualified = QMetaType::fromName(c.qualified);
        ASSERT_TRUE(qualified.isValid());
        EXPECT_EQ(qualified, c.type);
        EXPECT_EQ(QMetaType::fromName(c.generated), c.type);
        EXPECT_TRUE(c.type.hasRegisteredDebugStreamOperator());
    }
}

TEST(MetaTypesTest, UnprintedTypesAreNotRegistered)
{
    for (const char* name : { "proto::file_transfer::DriveList::Item::Type",
                              "proto::system_info::EventLogs::Type",
                              "proto::shell::ClientToHost" })
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(QMetaType::fromName(name).isValid());
    }
}

TEST(MetaTypesTest, DebugStreamOfTheMetaTypeIsThePrinter)
{
    proto::desktop::ClipboardEvent::FileList::File file;
    file.set_path("a");

    QString text;
    {
        QDebug debug(&text);
        QMetaType::fromName("proto::desktop::ClipboardEvent::FileList::File")
            .debugStream(debug, &file);
    }
    EXPECT_EQ(text.trimmed(),
              QStringLiteral("File( path: \"a\" is_dir: false file_size: 0 create_time: 0 "
                             "access_time: 0 modify_time: 0 )"));

    // Inside a QVariant the printer keeps the stream's spacing, which QVariant turns off.
    text.clear();
    QDebug(&text) << QVariant::fromValue(file);
    EXPECT_TRUE(text.contains(QStringLiteral("File(path:\"a\"is_dir:false")))
        << text.toStdString();
}

class Sender : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void sig_file(const proto::desktop::ClipboardEvent::FileList::File& file);
};

class Receiver : public QObject
{
    Q_OBJECT

public:
    std::atomic<int> received{ 0 };
    std::atomic<QThread*> thread{ nullptr };
    proto::desktop::ClipboardEvent::FileList::File last; // Read after |received| changes.

public Q_SLOTS:
    void onFile(const proto::desktop::ClipboardEvent::FileList::File& file)
    {
        last = file;
        thread = QThread::currentThread();
        ++received;
    }
};

TEST(MetaTypesTest, MessageTravelsInQueuedSignalBetweenThreads)
{
    QThread worker;
    Receiver receiver;
    receiver.moveToThread(&worker);
    worker.start();

    Sender sender;
    QObject::connect(&sender, &Sender::sig_file, &receiver, &Receiver::onFile,
                     Qt::QueuedConnection);

    proto::desktop::ClipboardEvent::FileList::File file;
    file.set_path("/tmp/a");
    file.set_modify_time(1609459200);
    Q_EMIT sender.sig_file(file);
    file.set_path("changed after emit");

    // By name, as string-based connections and invokeMethod look the type up.
    QMetaObject::invokeMethod(&receiver, "onFile", Qt::QueuedConnection,
                              Q_ARG(proto::desktop::ClipboardEvent::FileList::File, file));

    EXPECT_TRUE(base::testing::waitUntil([&] { return receiver.received == 2; }));
    worker.quit();
    worker.wait();

    EXPECT_EQ(receiver.thread.load(), &worker);
    EXPECT_EQ(receiver.last.path(), "changed after emit");
    EXPECT_EQ(receiver.last.modify_time(), 1609459200);
}

} // namespace

#include "meta_types_test.moc"
