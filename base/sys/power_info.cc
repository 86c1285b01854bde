#include "base/sys/power_info.h"

#include "base/logging.h"

#include <QDir>
#include <QFile>

#include <optional>

namespace base::sys {

namespace {

// The enums go into Qt's type registry at program start under their qualified names, so that
// queued signals and lookups by name find them before any object of the class exists.
void registerPowerInfoMetaTypes()
{
    qRegisterMetaType<PowerInfo::PowerSource>();
    qRegisterMetaType<PowerInfo::BatteryStatus>();
}
Q_CONSTRUCTOR_FUNCTION(registerPowerInfoMetaTypes)

} // namespace

namespace {

constexpr uint8_t kAcOffline = 0;
constexpr uint8_t kAcOnline = 1;
constexpr uint8_t kFlagHigh = 1;
constexpr uint8_t kFlagLow = 2;
constexpr uint8_t kFlagCritical = 4;
constexpr uint8_t kFlagCharging = 8;
constexpr uint8_t kFlagNoBattery = 128;
constexpr uint8_t kUnknownPercent = 255;
constexpr uint32_t kUnknownTime = 0xFFFFFFFF;

QString readText(const QDir& dir, const char* name)
{
    QFile file(dir.filePath(QString::fromLatin1(name)));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(256)).trimmed();
}

std::optional<int64_t> readNumber(const QDir& dir, const char* name)
{
    bool ok = false;
    const int64_t value = readText(dir, name).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Seconds until empty while discharging, or kUnknownTime.
uint32_t remainingSeconds(const QDir& battery)
{
    if (std::optional<int64_t> seconds = readNumber(battery, "time_to_empty_now"))
        return (*seconds > 0 && *seconds < kUnknownTime) ? static_cast<uint32_t>(*seconds) : kUnknownTime;

    // µWh / µW and µAh / µA both give hours.
    std::optional<int64_t> stored = readNumber(battery, "energy_now");
    std::optional<int64_t> rate = readNumber(battery, "power_now");
    if (!stored || !rate)
    {
        stored = readNumber(battery, "charge_now");
        rate = readNumber(battery, "current_now");
    }
    if (!stored || !rate || *stored < 0 || *rate <= 0)
        return kUnknownTime;

    const int64_t seconds = *stored * 3600 / *rate;
    return seconds < kUnknownTime ? static_cast<uint32_t>(seconds) : kUnknownTime;
}

} // namespace

PowerInfo::PowerInfo()
    : PowerInfo(QString())
{
}

PowerInfo::PowerInfo(const QString& root)
{
    valid_ = readStatus(root, &status_);
    if (!valid_)
    {
        status_ = Status();
        LOG(ERROR) << "GetSystemPowerStatus failed:" << root + QStringLiteral("/sys/class/power_supply")
                   << "does not exist or cannot be read";
    }
}

// static
bool PowerInfo::readStatus(const QString& root, Status* status)
{
    const QDir supplies(root + QStringLiteral("/sys/class/power_supply"));
    if (!supplies.exists() || !supplies.isReadable())
        return false;

    bool has_mains = false;
    bool mains_online = false;
    std::optional<QDir> battery;

    const QStringList names =
        supplies.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& name : names)
    {
        const QDir supply(supplies.filePath(name));
        const QString type = readText(supply, "type");
        if (type == QLatin1String("Mains"))
        {
            has_mains = true;
            if (readNumber(supply, "online").value_or(0) == 1)
                mains_online = true;
        }
        else if (type == QLatin1String("Battery") && !battery &&
                 readNumber(supply, "present").value_or(1) != 0)
        {
            battery = supply;
        }
    }

    if (!battery)
    {
        // A desktop without a battery is on mains even when it exposes no mains supply.
        status->ac_line_status = (has_mains && !mains_online) ? kAcOffline : kAcOnline;
        status->battery_flag = kFlagNoBattery;
        status->battery_life_percent = kUnknownPercent;
        status->battery_life_time = kUnknownTime;
        status->battery_full_life_time = kUnknownTime;
        return true;
    }

    const QString state = readText(*battery, "status");
    const bool discharging = state == QLatin1String("Discharging");

    if (has_mains)
        status->ac_line_status = mains_online ? kAcOnline : kAcOffline;
    else
        status->ac_line_status = discharging ? kAcOffline : kAcOnline;

    const std::optional<int64_t> capacity = readNumber(*battery, "capacity");
    const bool capacity_known = capacity && *capacity >= 0 && *capacity <= 100;
    status->battery_life_percent =
        capacity_known ? static_cast<uint8_t>(*capacity) : kUnknownPercent;

    if (state == QLatin1String("Charging"))
        status->battery_flag = kFlagCharging;
    else if (!capacity_known)
        status->battery_flag = 0;
    else if (*capacity < 5)
        status->battery_flag = kFlagCritical;
    else if (*capacity < 33)
        status->battery_flag = kFlagLow;
    else if (*capacity > 66)
        status->battery_flag = kFlagHigh;
    else
        status->battery_flag = 0;

    status->battery_life_time = discharging ? remainingSeconds(*battery) : kUnknownTime;
    status->battery_full_life_time = kUnknownTime;
    return true;
}

PowerInfo::PowerSource PowerInfo::powerSource() const
{
    if (!valid_)
        return PowerSource::UNKNOWN;
    switch (status_.ac_line_status)
    {
        case kAcOffline:
            return PowerSource::DC_BATTERY;
        case kAcOnline:
            return PowerSource::AC_LINE;
        default:
            return PowerSource::UNKNOWN;
    }
}

PowerInfo::BatteryStatus PowerInfo::batteryStatus() const
{
    if (!valid_)
        return BatteryStatus::UNKNOWN;
    switch (status_.battery_flag)
    {
        case kFlagHigh:
            return BatteryStatus::HIGH;
        case kFlagLow:
            return BatteryStatus::LOW;
        case kFlagCritical:
            return BatteryStatus::CRITICAL;
        case kFlagCharging:
            return BatteryStatus::CHARGING;
        case kFlagNoBattery:
            return BatteryStatus::NO_BATTERY;
        default:
            return BatteryStatus::UNKNOWN;
    }
}

uint8_t PowerInfo::batteryLifePercent() const
{
    if (!valid_ || status_.battery_flag == kFlagNoBattery)
        return 0;
    return status_.battery_life_percent;
}

uint32_t PowerInfo::batteryFullLifeTime() const
{
    if (!valid_ || status_.battery_flag == kFlagNoBattery ||
        status_.battery_full_life_time == kUnknownTime)
        return 0;
    return status_.battery_full_life_time;
}

uint32_t PowerInfo::batteryRemainingLifeTime() const
{
    if (!valid_ || status_.battery_flag == kFlagNoBattery ||
        status_.battery_life_time == kUnknownTime)
        return 0;
    return status_.battery_life_time;
}

} // namespace base::sys
