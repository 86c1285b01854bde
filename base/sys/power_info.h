// One snapshot of the computer's power status, taken at construction: mains or battery, the
// battery's level band, charge and remaining times. Used by the host's system-information
// provider for the power-options category. The snapshot never changes after construction; an
// invalid snapshot answers every query with its zero or UNKNOWN value.

#ifndef BASE_SYS_POWER_INFO_H
#define BASE_SYS_POWER_INFO_H

#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstdint>

namespace base::sys {

class PowerInfo
{
    Q_GADGET

public:
    // Values equal those of the system-information message, so they are copied unchanged.
    enum class PowerSource
    {
        UNKNOWN = 0,
        DC_BATTERY = 1,
        AC_LINE = 2
    };
    Q_ENUM(PowerSource)

    enum class BatteryStatus
    {
        UNKNOWN = 0,
        HIGH = 1,
        LOW = 2,
        CRITICAL = 3,
        CHARGING = 4,
        NO_BATTERY = 5
    };
    Q_ENUM(BatteryStatus)

    // Reads /sys/class/power_supply.
    PowerInfo();
    // Reads <root>/sys/class/power_supply; tests pass a fake tree.
    explicit PowerInfo(const QString& root);

    bool isValid() const { return valid_; }
    PowerSource powerSource() const;
    BatteryStatus batteryStatus() const;
    // 0..100, or 255 when the level is unknown; 0 without a battery.
    uint8_t batteryLifePercent() const;
    // Seconds; 0 when unknown or without a battery.
    uint32_t batteryFullLifeTime() const;
    uint32_t batteryRemainingLifeTime() const;

private:
    // The system's power record: ac line 0 offline, 1 online, 255 unknown; battery flag 1 high,
    // 2 low, 4 critical, 8 charging, 128 no battery (bits may combine), 0 none of these;
    // percentage 255 and times of all bits set mean unknown.
    struct Status
    {
        uint8_t ac_line_status = 0;
        uint8_t battery_flag = 0;
        uint8_t battery_life_percent = 0;
        uint32_t battery_life_time = 0;
        uint32_t battery_full_life_time = 0;
    };

    static bool readStatus(const QString& root, Status* status);

    Status status_;
    bool valid_ = false;
};

} // namespace base::sys

Q_DECLARE_METATYPE(base::sys::PowerInfo)

#endif // BASE_SYS_POWER_INFO_H
