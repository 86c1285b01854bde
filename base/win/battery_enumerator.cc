#include "base/win/battery_enumerator.h"

namespace base {

BatteryEnumerator::BatteryEnumerator() : supplies_(sys::powerSupplies()) {}

BatteryEnumerator::~BatteryEnumerator() = default;

QString BatteryEnumerator::deviceName() const { return current().model_name; }
QString BatteryEnumerator::manufacturer() const { return current().manufacturer; }
QString BatteryEnumerator::uniqueId() const { return current().name; }
QString BatteryEnumerator::serialNumber() const { return current().serial_number; }
uint32_t BatteryEnumerator::designCapacity() const { return current().design_capacity; }
uint32_t BatteryEnumerator::fullChargedCapacity() const { return current().full_capacity; }
uint32_t BatteryEnumerator::currentCapacity() const { return current().current_capacity; }
uint32_t BatteryEnumerator::voltage() const { return current().voltage; }

QString BatteryEnumerator::manufactureDate() const
{
    const sys::Battery& battery = current();
    if (battery.manufacture_year == 0)
        return QString();
    return QStringLiteral("%1-%2-%3")
        .arg(battery.manufacture_day)
        .arg(battery.manufacture_month)
        .arg(battery.manufacture_year);
}

QString BatteryEnumerator::temperature() const
{
    const std::optional<int32_t>& temp = current().temperature;
    if (!temp)
        return QString();
    return QStringLiteral("%1 °C").arg(static_cast<double>(*temp) / 10.0, 0, 'f', 1);
}

uint32_t BatteryEnumerator::depreciation() const
{
    return depreciationOf(current().design_capacity, current().full_capacity);
}

QString BatteryEnumerator::chemistry() const
{
    return chemistryName(current().technology);
}

uint32_t BatteryEnumerator::state() const
{
    const sys::Battery& battery = current();
    uint32_t bits = UNKNOWN;
    if (battery.status == QLatin1String("Charging"))
        bits |= CHARGING;
    if (battery.status == QLatin1String("Discharging"))
        bits |= DISCHARGING;
    if (battery.capacity_level == QLatin1String("Critical"))
        bits |= CRITICAL;
    if (supplies_.ac_online)
        bits |= POWER_ONLINE;
    return bits;
}

// static
uint32_t BatteryEnumerator::depreciationOf(uint32_t design, uint32_t full)
{
    if (design == 0)
        return 0;
    const int64_t value = 100 - static_cast<int64_t>(full) * 100 / design;
    return value < 0 ? 0 : static_cast<uint32_t>(value);
}

// static
QString BatteryEnumerator::chemistryName(const QString& technology)
{
    if (technology == QLatin1String("Li-ion"))
        return QStringLiteral("Lithium Ion");
    if (technology == QLatin1String("NiMH"))
        return QStringLiteral("Nickel Metal Hydride");
    if (technology == QLatin1String("NiCd"))
        return QStringLiteral("Nickel Cadmium");
    return QString();
}

} // namespace base
