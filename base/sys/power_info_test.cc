#include "base/sys/power_info.h"

#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace base::sys {
namespace {

using Files = std::map<std::string, std::string>;

class PowerInfoTest : public testing::Test
{
protected:
    void addSupply(const QString& name, const Files& files)
    {
        const QString dir = root_.path() + QStringLiteral("/sys/class/power_supply/") + name;
        ASSERT_TRUE(QDir().mkpath(dir));
        for (const auto& [file_name, content] : files)
        {
            QFile file(dir + QLatin1Char('/') + QString::fromStdString(file_name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(content + "\n"));
        }
    }

    void makeEmptyTree()
    {
        ASSERT_TRUE(QDir().mkpath(root_.path() + QStringLiteral("/sys/class/power_supply")));
    }

    QTemporaryDir root_;
};

TEST_F(PowerInfoTest, NoBatteryIsMainsWithZeroes)
{
    struct Case
    {
        const char* name;
        bool with_mains;
    } const cases[] = {{"empty tree", false}, {"mains online", true}};

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString dir = root.path() + QStringLiteral("/sys/class/power_supply/AC");
        ASSERT_TRUE(QDir().mkpath(dir));
        if (c.with_mains)
        {
            QFile type(dir + QStringLiteral("/type"));
            ASSERT_TRUE(type.open(QIODevice::WriteOnly));
            type.write("Mains\n");
            type.close();
            QFile online(dir + QStringLiteral("/online"));
            ASSERT_TRUE(online.open(QIODevice::WriteOnly));
            online.write("1\n");
        }

        PowerInfo info(root.path());
        EXPECT_TRUE(info.isValid());
        EXPECT_EQ(info.powerSource(), PowerInfo::PowerSource::AC_LINE);
        EXPECT_EQ(info.batteryStatus(), PowerInfo::BatteryStatus::NO_BATTERY);
        EXPECT_EQ(info.batteryLifePercent(), 0);
        EXPECT_EQ(info.batteryFullLifeTime(), 0u);
        EXPECT_EQ(info.batteryRemainingLifeTime(), 0u);
    }
}

TEST_F(PowerInfoTest, BatteryValuesAreReported)
{
    struct Case
    {
        const char* name;
        bool mains_online;
        Files battery;
        PowerInfo::PowerSource source;
        PowerInfo::BatteryStatus status;
        int percent;
        uint32_t remaining;
    } const cases[] = {
        {"discharging high, energy rate", false,
         {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "80"},
          {"energy_now", "40000000"}, {"power_now", "10000000"}},
         PowerInfo::PowerSource::DC_BATTERY, PowerInfo::BatteryStatus::HIGH, 80, 4 * 3600},
        {"discharging low, time to empty", false,
         {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "20"},
          {"time_to_empty_now", "1234"}},
         PowerInfo::PowerSource::DC_BATTERY, PowerInfo::BatteryStatus::LOW, 20, 1234},
        {"critical, unknown rate", false,
         {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "3"},
          {"energy_now", "1000"}, {"power_now", "0"}},
         PowerInfo::PowerSource::DC_BATTERY, PowerInfo::BatteryStatus::CRITICAL, 3, 0},
        {"charging keeps level, time unknown", true,
         {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "90"}},
         PowerInfo::PowerSource::AC_LINE, PowerInfo::BatteryStatus::CHARGING, 90, 0},
        {"middle band has no status", true,
         {{"type", "Battery"}, {"status", "Not charging"}, {"capacity", "50"}},
         PowerInfo::PowerSource::AC_LINE, PowerInfo::BatteryStatus::UNKNOWN, 50, 0},
        {"unreadable capacity", true,
         {{"type", "Battery"}, {"status", "Full"}},
         PowerInfo::PowerSource::AC_LINE, PowerInfo::BatteryStatus::UNKNOWN, 255, 0},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        root_.swap(root);
        addSupply(QStringLiteral("AC0"),
                  {{"type", "Mains"}, {"online", c.mains_online ? "1" : "0"}});
        addSupply(QStringLiteral("BAT0"), c.battery);

        PowerInfo info(root_.path());
        EXPECT_TRUE(info.isValid());
        EXPECT_EQ(info.powerSource(), c.source);
        EXPECT_EQ(info.batteryStatus(), c.status);
        EXPECT_EQ(info.batteryLifePercent(), c.percent);
        EXPECT_EQ(info.batteryRemainingLifeTime(), c.remaining);
        EXPECT_EQ(info.batteryFullLifeTime(), 0u);
    }
}

TEST_F(PowerInfoTest, UnreadableTreeIsInvalid)
{
    PowerInfo info(root_.path() + QStringLiteral("/missing"));
    EXPECT_FALSE(info.isValid());
    EXPECT_EQ(info.powerSource(), PowerInfo::PowerSource::UNKNOWN);
    EXPECT_EQ(info.batteryStatus(), PowerInfo::BatteryStatus::UNKNOWN);
    EXPECT_EQ(info.batteryLifePercent(), 0);
    EXPECT_EQ(info.batteryRemainingLifeTime(), 0u);
}

TEST(PowerInfoMetaTest, EnumsPrintByNameAndTypeIsCopyable)
{
    EXPECT_STREQ(QMetaEnum::fromType<PowerInfo::BatteryStatus>().valueToKey(5), "NO_BATTERY");
    EXPECT_STREQ(QMetaEnum::fromType<PowerInfo::PowerSource>().valueToKey(2), "AC_LINE");
    QVariant value = QVariant::fromValue(PowerInfo(QStringLiteral("/nonexistent-root")));
    EXPECT_FALSE(value.value<PowerInfo>().isValid());
}

// Looked up by name before anything in this test names the types, as a queued connection or a
// log line may do before the first power record exists.
TEST(PowerInfoMetaTypesTest, EnumsAreKnownByTheirQualifiedNamesFromTheStart)
{
    const char* const names[] = {
        "base::sys::PowerInfo::PowerSource",
        "base::sys::PowerInfo::BatteryStatus",
    };
    std::vector<QMetaType> by_name;
    for (const char* name : names)
        by_name.push_back(QMetaType::fromName(name));

    const QMetaType expected[] = {
        QMetaType::fromType<PowerInfo::PowerSource>(),
        QMetaType::fromType<PowerInfo::BatteryStatus>(),
    };
    ASSERT_EQ(std::size(expected), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(by_name[i], expected[i]) << names[i];
}

} // namespace
} // namespace base::sys
