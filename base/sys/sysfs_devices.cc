#include "base/sys/sysfs_devices.h"

#include "base/sys/host_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace base::sys {

namespace {

// sysfs attribute files are one short line; EDID blocks are at most a few hundred bytes, the
// limit only guards against odd files in fake trees.
constexpr qint64 kMaxAttributeSize = 64 * 1024;

QByteArray readAttribute(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(kMaxAttributeSize);
}

QString readText(const QString& path)
{
    return QString::fromUtf8(readAttribute(path)).trimmed();
}

uint32_t readHex(const QString& path)
{
    bool ok = false;
    QString text = readText(path);
    if (text.startsWith(QLatin1String("0x")))
        text = text.mid(2);
    const uint32_t value = text.toUInt(&ok, 16);
    return ok ? value : 0;
}

std::optional<int64_t> readNumber(const QString& path)
{
    bool ok = false;
    const int64_t value = readText(path).toLongLong(&ok);
    return ok ? std::optional<int64_t>(value) : std::nullopt;
}

QString driverOf(const QString& device_dir)
{
    const QFileInfo link(device_dir + QStringLiteral("/driver"));
    if (!link.isSymLink())
        return QString();
    return QFileInfo(link.symLinkTarget()).fileName();
}

void fillDriver(const QString& device_dir, SysDevice* device)
{
    device->driver = driverOf(device_dir);
    if (!device->driver.isEmpty())
        device->driver_version = readText(sysfsRoot() + QStringLiteral("/sys/module/") + device->driver + QStringLiteral("/version"));
}

QString hex4(uint32_t value)
{
    return QStringLiteral("%1").arg(value & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
}

SysDevice pciDevice(const QString& dir)
{
    SysDevice device;
    const uint32_t class_code = readHex(dir + QStringLiteral("/class"));
    device.description = pciClassName(class_code);
    device.device_id = QStringLiteral("PCI\\VEN_%1&DEV_%2&SUBSYS_%3%4&REV_%5")
                           .arg(hex4(readHex(dir + QStringLiteral("/vendor"))),
                                hex4(readHex(dir + QStringLiteral("/device"))),
                                hex4(readHex(dir + QStringLiteral("/subsystem_device"))),
                                hex4(readHex(dir + QStringLiteral("/subsystem_vendor"))))
                           .arg(readHex(dir + QStringLiteral("/revision")) & 0xFF, 2, 16, QLatin1Char('0'))
                           .toUpper();
    fillDriver(dir, &device);
    return device;
}

QString usbClassName(uint32_t code)
{
    switch (code)
    {
        case 0x01: return QStringLiteral("Audio device");
        case 0x02: return QStringLiteral("Communications device");
        case 0x03: return QStringLiteral("Human interface device");
        case 0x06: return QStringLiteral("Imaging device");
        case 0x07: return QStringLiteral("Printer");
        case 0x08: return QStringLiteral("Mass storage device");
        case 0x09: return QStringLiteral("USB hub");
        case 0x0E: return QStringLiteral("Video device");
        case 0xE0: return QStringLiteral("Wireless controller");
        default: return QString();
    }
}

QStringList entries(const QString& dir, const QStringList& filters = {})
{
    QDir folder(dir);
    return folder.entryList(filters, QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

QString pciClassName(uint32_t class_code)
{
    switch ((class_code >> 16) & 0xFF)
    {
        case 0x01: return QStringLiteral("Mass storage controller");
        case 0x02: return QStringLiteral("Network controller");
        case 0x03: return QStringLiteral("Display controller");
        case 0x04: return QStringLiteral("Multimedia controller");
        case 0x05: return QStringLiteral("Memory controller");
        case 0x06: return QStringLiteral("Bridge");
        case 0x07: return QStringLiteral("Communication controller");
        case 0x08: return QStringLiteral("Generic system peripheral");
        case 0x09: return QStringLiteral("Input device controller");
        case 0x0C: return QStringLiteral("Serial bus controller");
        case 0x0D: return QStringLiteral("Wireless controller");
        case 0x10: return QStringLiteral("Encryption controller");
        case 0x11: return QStringLiteral("Signal processing controller");
        default: return QString();
    }
}

QList<SysDevice> sysDevices()
{
    QList<SysDevice> devices;
    const QString pci = sysfsRoot() + QStringLiteral("/sys/bus/pci/devices/");
    for (const QString& name : entries(pci))
        devices.append(pciDevice(pci + name));

    const QString usb = sysfsRoot() + QStringLiteral("/sys/bus/usb/devices/");
    for (const QString& name : entries(usb))
    {
        const QString dir = usb + name;
        if (!QFileInfo::exists(dir + QStringLiteral("/idVendor")))
            continue;  // An interface of a device, not a device.
        SysDevice device;
        device.friendly_name = readText(dir + QStringLiteral("/product"));
        device.description = usbClassName(readHex(dir + QStringLiteral("/bDeviceClass")));
        device.device_id = QStringLiteral("USB\\VID_%1&PID_%2")
                               .arg(hex4(readHex(dir + QStringLiteral("/idVendor"))),
                                    hex4(readHex(dir + QStringLiteral("/idProduct"))));
        fillDriver(dir, &device);
        devices.append(device);
    }
    return devices;
}

QList<DrmCard> drmCards()
{
    QList<DrmCard> cards;
    const QString drm = sysfsRoot() + QStringLiteral("/sys/class/drm/");
    for (const QString& name : entries(drm, { QStringLiteral("card*") }))
    {
        if (name.contains(QLatin1Char('-')))
            continue;
        DrmCard card;
        card.name = name;
        const QString device_dir = drm + name + QStringLiteral("/device");
        card.device = pciDevice(device_dir);
        card.video_memory = static_cast<uint64_t>(
            std::max<int64_t>(0, readNumber(device_dir + QStringLiteral("/mem_info_vram_total")).value_or(0)));
        cards.append(card);
    }
    return cards;
}

QList<DrmConnector> drmConnectors()
{
    QList<DrmConnector> connectors;
    const QString drm = sysfsRoot() + QStringLiteral("/sys/class/drm/");
    for (const QString& name : entries(drm, { QStringLiteral("card*-*") }))
    {
        DrmConnector connector;
        const qsizetype dash = name.indexOf(QLatin1Char('-'));
        connector.card = name.left(dash);
        connector.name = name.mid(dash + 1);
        connector.edid = readAttribute(drm + name + QStringLiteral("/edid"));
        connectors.append(connector);
    }
    return connectors;
}

PowerSupplies powerSupplies()
{
    PowerSupplies supplies;
    const QString root = sysfsRoot() + QStringLiteral("/sys/class/power_supply/");
    for (const QString& name : entries(root))
    {
        const QString dir = root + name + QLatin1Char('/');
        const QString type = readText(dir + QStringLiteral("type"));
        if (type == QLatin1String("Mains") || type == QLatin1String("USB"))
        {
            if (readNumber(dir + QStringLiteral("online")).value_or(0) == 1)
                supplies.ac_online = true;
            continue;
        }
        if (type != QLatin1String("Battery"))
            continue;

        Battery battery;
        battery.name = name;
        battery.model_name = readText(dir + QStringLiteral("model_name"));
        battery.manufacturer = readText(dir + QStringLiteral("manufacturer"));
        battery.serial_number = readText(dir + QStringLiteral("serial_number"));
        battery.technology = readText(dir + QStringLiteral("technology"));
        battery.manufacture_year = static_cast<int32_t>(readNumber(dir + QStringLiteral("manufacture_year")).value_or(0));
        battery.manufacture_month = static_cast<int32_t>(readNumber(dir + QStringLiteral("manufacture_month")).value_or(0));
        battery.manufacture_day = static_cast<int32_t>(readNumber(dir + QStringLiteral("manufacture_day")).value_or(0));
        battery.status = readText(dir + QStringLiteral("status"));
        battery.capacity_level = readText(dir + QStringLiteral("capacity_level"));

        const std::optional<int64_t> voltage = readNumber(dir + QStringLiteral("voltage_now"));
        battery.voltage = static_cast<uint32_t>(std::clamp<int64_t>(voltage.value_or(0) / 1000, 0, UINT32_MAX));
        if (std::optional<int64_t> temp = readNumber(dir + QStringLiteral("temp")))
            battery.temperature = static_cast<int32_t>(*temp);

        // Energy in µWh gives mWh; charge in µAh is turned into energy with the design voltage.
        auto capacity = [&](const char* energy, const char* charge) -> uint32_t {
            if (std::optional<int64_t> value = readNumber(dir + QLatin1String(energy)))
                return static_cast<uint32_t>(std::clamp<int64_t>(*value / 1000, 0, UINT32_MAX));
            const std::optional<int64_t> value = readNumber(dir + QLatin1String(charge));
            if (!value)
                return 0;
            const int64_t design_uv = readNumber(dir + QStringLiteral("voltage_min_design")).value_or(0);
            const int64_t result = design_uv > 0 ? (*value / 1000) * (design_uv / 1000) / 1000 : *value / 1000;
            return static_cast<uint32_t>(std::clamp<int64_t>(result, 0, UINT32_MAX));
        };
        battery.design_capacity = capacity("energy_full_design", "charge_full_design");
        battery.full_capacity = capacity("energy_full", "charge_full");
        battery.current_capacity = capacity("energy_now", "charge_now");
        supplies.batteries.append(battery);
    }
    return supplies;
}

} // namespace base::sys
