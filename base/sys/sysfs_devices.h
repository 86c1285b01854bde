// Hardware as sysfs describes it, for the device enumerators of system information: PCI and USB
// devices, DRM display adapters, display connectors with their EDID blocks, and power supplies
// (batteries and mains). Everything is read below sysfsRoot() so tests can point it at a fake
// tree; missing files give empty texts or 0. Every function is reentrant and reads afresh.

#ifndef BASE_SYS_SYSFS_DEVICES_H
#define BASE_SYS_SYSFS_DEVICES_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace base::sys {

struct SysDevice
{
    QString friendly_name;   // USB: the "product" text; PCI devices carry no name.
    QString description;     // The device class as a name, for example "Display controller".
    QString device_id;       // "PCI\VEN_8086&DEV_1237&SUBSYS_11001AF4&REV_02", "USB\VID_1D6B&PID_0002".
    QString driver;          // The bound kernel driver (basename of the "driver" link).
    QString driver_version;  // /sys/module/<driver>/version; most in-tree drivers have none.

    bool operator==(const SysDevice& other) const = default;
};

// PCI devices, then USB devices (USB interfaces are not listed), each in name order.
QList<SysDevice> sysDevices();

struct DrmCard
{
    QString name;  // "card0".
    SysDevice device;
    uint64_t video_memory = 0;  // Bytes, from mem_info_vram_total; 0 when not reported.
};

// /sys/class/drm/card<N>, in name order.
QList<DrmCard> drmCards();

struct DrmConnector
{
    QString name;  // The connector without its card prefix, for example "HDMI-A-1".
    QString card;  // "card0".
    QByteArray edid;  // The raw "edid" file: empty when nothing is attached.
};

// /sys/class/drm/card<N>-<connector>, in name order.
QList<DrmConnector> drmConnectors();

struct Battery
{
    QString name;  // The supply's folder, for example "BAT0".
    QString model_name;
    QString manufacturer;
    QString serial_number;
    QString technology;  // As sysfs writes it ("Li-ion", "NiMH", ...).
    int32_t manufacture_year = 0;
    int32_t manufacture_month = 0;
    int32_t manufacture_day = 0;
    uint32_t design_capacity = 0;  // mWh (or mAh when the supply reports charge without voltage).
    uint32_t full_capacity = 0;
    uint32_t current_capacity = 0;
    uint32_t voltage = 0;  // mV.
    std::optional<int32_t> temperature;  // Tenths of a degree Celsius.
    QString status;          // "Charging", "Discharging", "Full", ...
    QString capacity_level;  // "Critical", "Low", "Normal", ...
};

struct PowerSupplies
{
    QList<Battery> batteries;  // In folder-name order.
    bool ac_online = false;    // Some mains supply is online.
};

// <sysfsRoot>/sys/class/power_supply.
PowerSupplies powerSupplies();

// The class name of a PCI base class (the top byte of the 24-bit class value).
QString pciClassName(uint32_t class_code);

} // namespace base::sys

#endif // BASE_SYS_SYSFS_DEVICES_H
