// Walks over the batteries of the machine (power supplies of type Battery in sysfs) for the
// power-options category of system information: names, dates, capacities in mWh, voltage in mV,
// temperature and charge state. Built for one request and walked once. Not shared between
// threads.

#ifndef BASE_WIN_BATTERY_ENUMERATOR_H
#define BASE_WIN_BATTERY_ENUMERATOR_H

#include "base/sys/sysfs_devices.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace base {

class BatteryEnumerator
{
    Q_GADGET

public:
    enum State
    {
        UNKNOWN = 0,
        CHARGING = 1,
        CRITICAL = 2,
        DISCHARGING = 4,
        POWER_ONLINE = 8
    };
    Q_ENUM(State)

    BatteryEnumerator();
    ~BatteryEnumerator();

    bool isAtEnd() const { return index_ >= supplies_.batteries.size(); }
    void advance() { ++index_; }

    QString deviceName() const;
    QString manufacturer() const;
    // "day-month-year" without padding; empty when the battery does not report its date.
    QString manufactureDate() const;
    // The supply's name in sysfs (for example "BAT0"), unique on this machine.
    QString uniqueId() const;
    QString serialNumber() const;
    // Degrees Celsius with one decimal, for example "29.5 °C"; empty when not reported.
    QString temperature() const;
    uint32_t designCapacity() const;
    uint32_t fullChargedCapacity() const;
    uint32_t depreciation() const;
    QString chemistry() const;
    uint32_t currentCapacity() const;
    uint32_t voltage() const;
    uint32_t state() const;

    // 100 - full x 100 / design, 0 when negative or when |design| is 0.
    static uint32_t depreciationOf(uint32_t design, uint32_t full);
    // The chemistry name of a sysfs technology text; empty for others.
    static QString chemistryName(const QString& technology);

private:
    const sys::Battery& current() const { return supplies_.batteries[index_]; }

    sys::PowerSupplies supplies_;
    qsizetype index_ = 0;

    Q_DISABLE_COPY_MOVE(BatteryEnumerator)
};

} // namespace base

#endif // BASE_WIN_BATTERY_ENUMERATOR_H
