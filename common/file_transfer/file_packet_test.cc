#include "common/file_transfer/file_packet_reader.h"
#include "common/file_transfer/file_packet_writer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace common {
namespace {

using proto::file_transfer::Packet;
using proto::file_transfer::PacketRequest;

constexpr uint32_t kFirst = Packet::FIRST_PACKET;
constexpr uint32_t kLast = Packet::LAST_PACKET;

QByteArray pattern(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

class FilePacketTest : public ::testing::Test
{
protected:
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    void writeFile(const QString& file_path, const QByteArray& data)
    {
        QFile file(file_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(data), data.size());
    }

    std::unique_ptr<FilePacketReader> openReader(const QString& file_path)
    {
        auto file = std::make_unique<QFile>(file_path);
        EXPECT_TRUE(file->open(QIODevice::ReadOnly));
        return std::make_unique<FilePacketReader>(std::move(file));
    }

    std::unique_ptr<FilePacketWriter> openWriter(const QString& file_path)
    {
        std::unique_ptr<FilePacketWriter> writer = FilePacketWriter::create(file_path, true);
        EXPECT_TRUE(writer);
        return writer;
    }

    static Packet makePacket(uint32_t flags, uint64_t file_size, const QByteArray& data)
    {
        Packet packet;
        packet.set_flags(flags);
        packet.set_file_size(file_size);
        packet.set_data(data.toStdString());
        return packet;
    }

    QTemporaryDir dir_;
};

TEST_F(FilePacketTest, ReaderCutsFilesAtThePacketSize)
{
    struct Case
    {
        qsizetype size;
        QList<uint32_t> flags;
        QList<qsizetype> sizes;
    } const cases[] = {
        { 0, { kFirst | kLast }, { 0 } },
        { 1, { kFirst | kLast }, { 1 } },
        { 262144, { kFirst | kLast }, { 262144 } },
        { 262145, { kFirst, kLast }, { 262144, 1 } },
        { 600000, { kFirst, 0, kLast }, { 262144, 262144, 75712 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        const QByteArray data = pattern(c.size);
        writeFile(path("source"), data);
        std::unique_ptr<FilePacketReader> reader = openReader(path("source"));

        QByteArray joined;
        for (qsizetype i = 0; i < c.flags.size(); ++i)
        {
            std::unique_ptr<Packet> packet = reader->readNextPacket(PacketRequest());
            ASSERT_TRUE(packet);
            EXPECT_EQ(packet->flags(), c.flags[i]) << "packet " << i;
            EXPECT_EQ(static_cast<qsizetype>(packet->data().size()), c.sizes[i]) << "packet " << i;
            if (i == 0)
                EXPECT_EQ(packet->file_size(), static_cast<uint64_t>(c.size));
            joined.append(packet->data().data(), static_cast<qsizetype>(packet->data().size()));
        }
        EXPECT_EQ(joined, data);
    }
}

TEST_F(FilePacketTest, ReaderCancelGivesAnEmptyLastPacket)
{
    writeFile(path("source"), pattern(300000));
    for (int packets_before : { 0, 1 })
    {
        SCOPED_TRACE(packets_before);
        std::unique_ptr<FilePacketReader> reader = openReader(path("source"));
        for (int i = 0; i < packets_before; ++i)
            ASSERT_TRUE(reader->readNextPacket(PacketRequest()));

        PacketRequest cancel;
        cancel.set_flags(PacketRequest::CANCEL);
        std::unique_ptr<Packet> packet = reader->readNextPacket(cancel);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->flags(), kLast);
        EXPECT_TRUE(packet->data().empty());
    }
}

TEST_F(FilePacketTest, ReaderFailsWhenTheFileShrank)
{
    writeFile(path("source"), pattern(300000));
    std::unique_ptr<FilePacketReader> reader = openReader(path("source"));
    ASSERT_TRUE(QFile::resize(path("source"), 100000));
    EXPECT_FALSE(reader->readNextPacket(PacketRequest()));

    writeFile(path("source"), pattern(300000));
    reader = openReader(path("source"));
    ASSERT_TRUE(reader->readNextPacket(PacketRequest()));
    ASSERT_TRUE(QFile::resize(path("source"), 262144 + 10));
    EXPECT_FALSE(reader->readNextPacket(PacketRequest()));
}

TEST_F(FilePacketTest, WriterSequences)
{
    struct Step
    {
        uint32_t flags;
        uint64_t file_size;
        qsizetype data_size;
        bool accepted;
    };
    struct Case
    {
        const char* name;
        QList<Step> steps;
        // Whether the file is on disk after the writer is dropped, and its size then.
        bool kept;
        qsizetype kept_size;
    } const cases[] = {
        { "one piece", { { kFirst | kLast, 10, 10, true } }, true, 10 },
        { "empty file", { { kFirst | kLast, 0, 0, true } }, true, 0 },
        { "three pieces", { { kFirst, 25, 10, true }, { 0, 0, 10, true }, { kLast, 0, 5, true } },
          true, 25 },
        { "empty packet without last", { { kFirst, 10, 5, true }, { 0, 0, 0, false } }, false, 0 },
        { "cancelled", { { kFirst, 10, 5, true }, { kLast, 0, 0, true } }, false, 0 },
        { "cancelled before data", { { kLast, 0, 0, true } }, false, 0 },
        { "data before the first packet", { { 0, 0, 5, false } }, false, 0 },
        { "last data before the first packet", { { kLast, 0, 5, false } }, false, 0 },
        { "more data than announced", { { kFirst, 4, 10, false } }, false, 0 },
        { "more data than announced later", { { kFirst, 12, 10, true }, { kLast, 0, 5, false } },
          false, 0 },
        { "last packet short of the size", { { kFirst, 20, 10, true }, { kLast, 0, 5, false } },
          false, 0 },
        { "one piece short of the size", { { kFirst | kLast, 20, 10, false } }, false, 0 },
        { "empty but announced non-empty", { { kFirst | kLast, 20, 0, false } }, false, 0 },
        { "second first packet", { { kFirst, 20, 10, true }, { kFirst, 20, 10, false } }, false, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString file_path = path("target");
        QFile::remove(file_path);
        std::unique_ptr<FilePacketWriter> writer = openWriter(file_path);

        QByteArray expected;
        for (qsizetype i = 0; i < c.steps.size(); ++i)
        {
            const Step& step = c.steps[i];
            const QByteArray data = pattern(step.data_size + expected.size()).mid(expected.size());
            EXPECT_EQ(writer->writeNextPacket(makePacket(step.flags, step.file_size, data)),
                      step.accepted) << "step " << i;
            if (!step.accepted)
                break;
            expected.append(data);
        }
        writer.reset();

        ASSERT_EQ(QFile::exists(file_path), c.kept);
        if (c.kept)
        {
            QFile file(file_path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray written = file.readAll();
            EXPECT_EQ(written.size(), c.kept_size);
            EXPECT_EQ(written, expected);
        }
    }
}

TEST_F(FilePacketTest, ReaderToWriterKeepsTheBytes)
{
    const QByteArray data = pattern(1000000);
    writeFile(path("source"), data);
    std::unique_ptr<FilePacketReader> reader = openReader(path("source"));
    std::unique_ptr<FilePacketWriter> writer = openWriter(path("copy"));

    for (int i = 0; i < 10 && !writer->isComplete(); ++i)
    {
        std::unique_ptr<Packet> packet = reader->readNextPacket(PacketRequest());
        ASSERT_TRUE(packet);
        ASSERT_TRUE(writer->writeNextPacket(*packet));
    }
    ASSERT_TRUE(writer->isComplete());
    writer.reset();

    QFile copy(path("copy"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), data);
}

TEST_F(FilePacketTest, ReadingAheadChangesNothingTheRequesterReceives)
{
    // Read ahead before every request, twice in a row, or not at all: the same packets.
    for (qsizetype size : { qsizetype(0), qsizetype(262145), qsizetype(600000) })
    {
        SCOPED_TRACE(size);
        writeFile(path("source"), pattern(size));
        std::unique_ptr<FilePacketReader> plain = openReader(path("source"));
        std::unique_ptr<FilePacketReader> ahead = openReader(path("source"));
        ahead->readAhead();
        ahead->readAhead();

        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(i);
            std::unique_ptr<Packet> expected = plain->readNextPacket(PacketRequest());
            std::unique_ptr<Packet> actual = ahead->readNextPacket(PacketRequest());
            ASSERT_TRUE(expected);
            ASSERT_TRUE(actual);
            EXPECT_EQ(actual->flags(), expected->flags());
            EXPECT_EQ(actual->file_size(), expected->file_size());
            EXPECT_EQ(actual->data(), expected->data());
            if (expected->flags() & kLast)
                break;
            if (i % 2 == 0)
                ahead->readAhead();
        }
        // After the last packet there is nothing to read ahead.
        ahead->readAhead();
    }
}

TEST_F(FilePacketTest, ReadAheadPieceIsDroppedOnCancelAndAFailureWaitsForTheRequest)
{
    writeFile(path("source"), pattern(600000));

    std::unique_ptr<FilePacketReader> reader = openReader(path("source"));
    ASSERT_TRUE(reader->readNextPacket(PacketRequest()));
    reader->readAhead();
    PacketRequest cancel;
    cancel.set_flags(PacketRequest::CANCEL);
    std::unique_ptr<Packet> packet = reader->readNextPacket(cancel);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->flags(), kLast);
    EXPECT_TRUE(packet->data().empty());

    // A file that shrank fails the read ahead; the request that would have had the piece gets
    // the failure, not the request before it.
    reader = openReader(path("source"));
    ASSERT_TRUE(reader->readNextPacket(PacketRequest()));
    ASSERT_TRUE(QFile::resize(path("source"), 262144 + 10));
    reader->readAhead();
    EXPECT_FALSE(reader->readNextPacket(PacketRequest()));
}

} // namespace
} // namespace common
