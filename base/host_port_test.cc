#include "base/host_port.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct ParseCase
{
    const char* text;
    const char* host;    // Empty: invalid.
    uint16_t port;
    const char* as_text; // Text form of the parsed value.
};

TEST(HostPortTest, ParsesAndPrints)
{
    const ParseCase cases[] = {
        { "alpha", "alpha", 8050, "alpha" },
        { "alpha:8060", "alpha", 8060, "alpha:8060" },
        { "alpha:8050", "alpha", 8050, "alpha" },
        { "alpha:080", "alpha", 80, "alpha:80" },
        { "[::1]:8060", "::1", 8060, "[::1]:8060" },
        { "[::1]", "::1", 8050, "[::1]" },
        { "192.168.0.1:443", "192.168.0.1", 443, "192.168.0.1:443" },
        { "a-b_c.d", "a-b_c.d", 8050, "a-b_c.d" },
        { "\u00e9t\u00e9.example", "\u00e9t\u00e9.example", 8050, "\u00e9t\u00e9.example" },
        { "", "", 0, "" },
        { "::1", "", 0, "" },
        { "fe80::1", "", 0, "" },
        { "[::1", "", 0, "" },
        { "[::1]x", "", 0, "" },
        { "alpha:", "", 0, "" },
        { "alpha:0", "", 0, "" },
        { "alpha:65536", "", 0, "" },
        { "alpha:80a", "", 0, "" },
        { "alpha:+80", "", 0, "" },
        { "---", "", 0, "" },
        { "al pha", "", 0, "" },
        { "alpha/x", "", 0, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        HostPort value = HostPort::fromString(QString::fromUtf8(c.text), 8050);
        EXPECT_EQ(value.host(), QString::fromUtf8(c.host));
        EXPECT_EQ(value.port(), c.port);
        EXPECT_EQ(value.defaultPort(), 8050);
        EXPECT_EQ(value.toString(), QString::fromUtf8(c.as_text));
        EXPECT_EQ(value.isValidHost(), c.port != 0);
    }
}

TEST(HostPortTest, HostNameLength)
{
    QString name64(64, QLatin1Char('a'));
    QString name65(65, QLatin1Char('a'));
    EXPECT_TRUE(isValidHostName(name64));
    EXPECT_FALSE(isValidHostName(name65));
    EXPECT_FALSE(isValidHostName(QString()));
    EXPECT_EQ(HostPort::fromString(name64, 8060).port(), 8060);
    EXPECT_EQ(HostPort::fromString(name65, 8060).port(), 0);
}

TEST(HostPortTest, TextFormOfBuiltValues)
{
    // A value built by hand with a host that is not valid prints nothing.
    EXPECT_EQ(HostPort(QStringLiteral("bad host"), 8050, 8050).toString(), QString());
    EXPECT_EQ(HostPort(QStringLiteral("10.0.0.1"), 8051, 8050).toString(), QStringLiteral("10.0.0.1:8051"));
    EXPECT_EQ(HostPort(QStringLiteral("10.0.0.1"), 0, 8050).toString(), QString());
}

TEST(HostPortTest, EmbeddedNulIsNotAnAddress)
{
    const char text[] = { '[', '2', 0, 0, 0, 2, ':', ']' };
    HostPort value = HostPort::fromString(QString::fromUtf8(text, sizeof(text)), 8050);
    EXPECT_EQ(value.port(), 0);
    EXPECT_TRUE(value.host().isEmpty());
}

TEST(HostPortTest, PortRule)
{
    EXPECT_TRUE(isValidPort(QStringLiteral("1")));
    EXPECT_TRUE(isValidPort(QStringLiteral("65535")));
    EXPECT_FALSE(isValidPort(QStringLiteral("0")));
    EXPECT_FALSE(isValidPort(QStringLiteral("65536")));
    EXPECT_FALSE(isValidPort(QStringLiteral("")));
    EXPECT_FALSE(isValidPort(QStringLiteral("0x10")));
}

} // namespace
} // namespace base
