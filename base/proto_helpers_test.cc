#include "base/proto_helpers.h"

#include "proto/desktop.pb.h"

#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

// Collects the text of every Qt message written while it exists.
class MessageCapture
{
public:
    MessageCapture() { previous_ = qInstallMessageHandler(&MessageCapture::handler); }
    ~MessageCapture() { qInstallMessageHandler(previous_); }

    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtCriticalMsg)
            lines().append(text);
    }

    QtMessageHandler previous_;
};

TEST(ProtoHelpersTest, IsAllDigits)
{
    struct Case
    {
        const char16_t* text;
        bool expected;
    } const cases[] = {
        { u"", true },
        { u"0123456789", true },
        { u"18446744073709551615", true },
        { u"\u0663\u0664", true }, // Arabic-Indic digits are decimal digits too.
        { u"12a", false },
        { u"-1", false },
        { u"+1", false },
        { u"1 2", false },
        { u" 12", false },
        { u"host.example", false },
        { u"\u00b2", false }, // Superscript two is a number but not a decimal digit.
    };
    for (const Case& c : cases)
    {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(isAllDigits(text), c.expected);
    }
}

TEST(ProtoHelpersTest, HostIdToText)
{
    EXPECT_EQ(hostIdToText(0), QString());
    EXPECT_EQ(hostIdToText(1), QStringLiteral("1"));
    EXPECT_EQ(hostIdToText(123456789), QStringLiteral("123456789"));
    EXPECT_EQ(hostIdToText(std::numeric_limits<HostId>::max()),
              QStringLiteral("18446744073709551615"));
}

TEST(ProtoHelpersTest, ProtoToBytes)
{
    EXPECT_TRUE(protoToBytes(proto::desktop::Config()).isEmpty());

    // A set sub-message holding only defaults is still written (tag and zero length).
    proto::desktop::Config config;
    config.mutable_pixel_format();
    EXPECT_EQ(protoToBytes(config), QByteArray("\x1a\x00", 2));

    config.set_flags(271);
    config.set_video_encoding(proto::desktop::VIDEO_ENCODING_VP8);
    EXPECT_EQ(protoToBytes(config).toStdString(), config.SerializeAsString());
}

TEST(ProtoHelpersTest, VersionToProto)
{
    struct Case
    {
        const char* version;
        uint32_t major;
        uint32_t minor;
        uint32_t patch;
        const char* error; // Expected error line, or null.
    } const cases[] = {
        { "2.3.1", 2, 3, 1, nullptr },
        { "3.0.0", 3, 0, 0, nullptr },
        { "4294967.65536.7", 4294967, 65536, 7, nullptr },
        { "2.3", 0, 0, 0, "Invalid version segments count: 2" },
        { "2.3.1.5", 0, 0, 0, "Invalid version segments count: 4" },
        { "", 0, 0, 0, "Invalid version segments count: 0" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        MessageCapture::lines().clear();
        proto::peer::Version result;
        {
            MessageCapture capture;
            result = versionToProto(QVersionNumber::fromString(QString::fromLatin1(c.version)));
        }
        EXPECT_EQ(result.major(), c.major);
        EXPECT_EQ(result.minor(), c.minor);
        EXPECT_EQ(result.patch(), c.patch);
        EXPECT_EQ(result.revision(), 0u);
        if (c.error)
        {
            ASSERT_EQ(MessageCapture::lines().size(), 1);
            EXPECT_EQ(MessageCapture::lines().front(), QString::fromLatin1(c.error));
        }
        else
        {
            EXPECT_TRUE(MessageCapture::lines().isEmpty());
        }
    }
}

} // namespace
} // namespace base
