#include "base/serializer.h"

#include "proto/desktop.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

proto::desktop::TextEvent textEvent(const std::string& text)
{
    proto::desktop::TextEvent event;
    event.set_text(text);
    return event;
}

TEST(SerializerTest, BytesParseBackToTheMessage)
{
    Serializer serializer;
    proto::desktop::KeyEvent key;
    key.set_usb_keycode(0x70004);
    key.set_flags(proto::desktop::KeyEvent::PRESSED);

    const QByteArray& bytes = serializer.serialize(key);
    EXPECT_EQ(bytes.toStdString(), key.SerializeAsString());

    proto::desktop::KeyEvent parsed;
    ASSERT_TRUE(parsed.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    EXPECT_EQ(parsed.usb_keycode(), 0x70004u);
    EXPECT_EQ(parsed.flags(), 4u);
}

TEST(SerializerTest, EmptyMessageGivesEmptyArrayWithoutUsingABuffer)
{
    Serializer serializer;
    const QByteArray* first = &serializer.serialize(textEvent("first"));

    // Seven more non-empty messages with empty ones in between must bring the ring back to
    // the first buffer: the empty ones take no turn.
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_TRUE(serializer.serialize(proto::desktop::TextEvent()).isEmpty());
        EXPECT_NE(&serializer.serialize(textEvent("x")), first);
    }
    EXPECT_EQ(&serializer.serialize(textEvent("ninth")), first);
}

TEST(SerializerTest, HandedOutCopySurvivesReuseOfItsBuffer)
{
    Serializer serializer;
    const QByteArray copy = serializer.serialize(textEvent("kept"));
    const std::string expected = textEvent("kept").SerializeAsString();

    // Reuse every buffer, the copied one included, with longer and shorter contents.
    for (int i = 0; i < 9; ++i)
        serializer.serialize(textEvent(std::string(static_cast<size_t>(1 + i * 40), 'z')));

    EXPECT_EQ(copy.toStdString(), expected);
}

TEST(SerializerTest, ReusedBufferHoldsOnlyTheNewMessage)
{
    Serializer serializer;
    serializer.serialize(textEvent(std::string(1000, 'a')));
    for (int i = 0; i < 7; ++i)
        serializer.serialize(textEvent("b"));

    // Same buffer as the 1000-byte message, now with a much shorter one.
    const QByteArray& bytes = serializer.serialize(textEvent("short"));
    proto::desktop::TextEvent parsed;
    ASSERT_TRUE(parsed.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    EXPECT_EQ(parsed.text(), "short");
}

TEST(SerializerTest, BufferDoesNotKeepTheSizeOfAnEarlierLargeMessage)
{
    Serializer serializer;
    // A key frame of a large screen, then small messages only.
    serializer.serialize(textEvent(std::string(8 * 1024 * 1024, 'k')));
    for (int i = 0; i < 7; ++i)
        serializer.serialize(textEvent("b"));

    const QByteArray& bytes = serializer.serialize(textEvent(std::string(1000, 's')));
    EXPECT_LT(bytes.capacity(), 1024 * 1024);
}

} // namespace
} // namespace base
