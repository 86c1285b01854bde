#include "base/win/device_enumerator.h"

#include "base/sys/fake_sysfs_root.h"
#include "base/win/battery_enumerator.h"

#include <gtest/gtest.h>

namespace base {
namespace {

QByteArray validEdid(int size = 128)
{
    QByteArray data(size, '\0');
    const char header[8] = { 0, char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), 0 };
    memcpy(data.data(), header, 8);
    data[8] = char(0x10);
    data[9] = char(0xAC);
    uint32_t sum = 0;
    for (int i = 0; i < 127; ++i)
        sum += static_cast<uint8_t>(data[i]);
    data[127] = static_cast<char>((256 - sum % 256) % 256);
    return data;
}

TEST(EdidTest, ChecksOfTheBaseBlock)
{
    QByteArray bad_header = validEdid();
    bad_header[3] = 0;
    bad_header[127] = static_cast<char>(static_cast<uint8_t>(bad_header[127]) + 0xFF);
    QByteArray bad_sum = validEdid();
    bad_sum[127] = static_cast<char>(static_cast<uint8_t>(bad_sum[127]) + 1);
    QByteArray long_block = validEdid(256);
    long_block[200] = 0x55;  // The extension block does not take part in the base checksum.

    struct Case
    {
        const char* name;
        QByteArray data;
        bool valid;
    } cases[] = {
        { "valid", validEdid(), true },
        { "256 bytes", long_block, true },
        { "short", validEdid().left(127), false },
        { "empty", QByteArray(), false },
        { "bad header", bad_header, false },
        { "bad checksum", bad_sum, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Edid edid(c.data);
        EXPECT_EQ(edid.block() != nullptr, c.valid);
        if (c.valid)
        {
            EXPECT_EQ(edid.block(), reinterpret_cast<const uint8_t*>(edid.data().constData()));
        }
        const Edid copy = edid;
        EXPECT_EQ(copy.block() != nullptr, c.valid);
    }
}

TEST(DeviceEnumeratorTest, MonitorsAreConnectorsWithEdid)
{
    sys::FakeSysfsRoot root;
    ASSERT_TRUE(root.write("sys/class/drm/card0-DP-1/edid", QByteArray()));
    ASSERT_TRUE(root.write("sys/class/drm/card0-HDMI-A-1/edid", validEdid()));
    MonitorEnumerator it;
    ASSERT_FALSE(it.isAtEnd());
    EXPECT_EQ(it.friendlyName(), QStringLiteral("HDMI-A-1"));
    EXPECT_NE(it.edid().block(), nullptr);
    it.advance();
    EXPECT_TRUE(it.isAtEnd());
}

TEST(BatteryEnumeratorTest, FieldsOfAPowerSupplyFolder)
{
    sys::FakeSysfsRoot root;
    ASSERT_TRUE(root.write("sys/class/power_supply/AC/type", "Mains\n"));
    ASSERT_TRUE(root.write("sys/class/power_supply/AC/online", "1\n"));
    const QString bat = QStringLiteral("sys/class/power_supply/BAT0/");
    ASSERT_TRUE(root.write(bat + "type", "Battery\n"));
    ASSERT_TRUE(root.write(bat + "technology", "Li-ion\n"));
    ASSERT_TRUE(root.write(bat + "energy_full_design", "50000000\n"));
    ASSERT_TRUE(root.write(bat + "energy_full", "41000000\n"));
    ASSERT_TRUE(root.write(bat + "temp", "295\n"));
    ASSERT_TRUE(root.write(bat + "status", "Discharging\n"));
    ASSERT_TRUE(root.write(bat + "capacity_level", "Critical\n"));
    ASSERT_TRUE(root.write(bat + "manufacture_year", "2019\n"));
    ASSERT_TRUE(root.write(bat + "manufacture_month", "6\n"));
    ASSERT_TRUE(root.write(bat + "manufacture_day", "5\n"));

    BatteryEnumerator it;
    ASSERT_FALSE(it.isAtEnd());
    EXPECT_EQ(it.uniqueId(), QStringLiteral("BAT0"));
    EXPECT_EQ(it.manufactureDate(), QStringLiteral("5-6-2019"));
    EXPECT_EQ(it.temperature(), QStringLiteral("29.5 °C"));
    EXPECT_EQ(it.depreciation(), 18u);
    EXPECT_EQ(it.chemistry(), QStringLiteral("Lithium Ion"));
    EXPECT_EQ(it.state(), uint32_t(BatteryEnumerator::DISCHARGING | BatteryEnumerator::CRITICAL |
                                   BatteryEnumerator::POWER_ONLINE));
    it.advance();
    EXPECT_TRUE(it.isAtEnd());
}

TEST(BatteryEnumeratorTest, DepreciationAndChemistryTables)
{
    EXPECT_EQ(BatteryEnumerator::depreciationOf(50000, 40000), 20u);
    EXPECT_EQ(BatteryEnumerator::depreciationOf(50000, 41000), 18u);
    EXPECT_EQ(BatteryEnumerator::depreciationOf(50000, 60000), 0u);
    EXPECT_EQ(BatteryEnumerator::depreciationOf(0, 60000), 0u);
    EXPECT_EQ(BatteryEnumerator::chemistryName(QStringLiteral("NiMH")), QStringLiteral("Nickel Metal Hydride"));
    EXPECT_EQ(BatteryEnumerator::chemistryName(QStringLiteral("NiCd")), QStringLiteral("Nickel Cadmium"));
    EXPECT_EQ(BatteryEnumerator::chemistryName(QStringLiteral("Unknown")), QString());
}

TEST(BatteryEnumeratorTest, DesktopWithoutBatteryHasAnEmptyWalk)
{
    sys::FakeSysfsRoot root;
    EXPECT_TRUE(BatteryEnumerator().isAtEnd());
}

} // namespace
} // namespace base
