#include "base/win/device_enumerator.h"

#include "base/logging.h"

#include <QtEndian>

namespace base {

namespace {

const uint8_t kEdidHeader[8] = { 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 };

} // namespace

Edid::Edid(const QByteArray& data) : data_(data)
{
    check();
}

Edid::Edid(const Edid& other) : data_(other.data_)
{
    check();
}

Edid& Edid::operator=(const Edid& other)
{
    if (this != &other)
    {
        data_ = other.data_;
        check();
    }
    return *this;
}

void Edid::check()
{
    block_ = nullptr;
    if (data_.isEmpty())
        return;
    if (data_.size() < kBaseBlockSize)
    {
        LOG(ERROR) << "Invalid EDID data";
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data_.constData());
    if (memcmp(bytes, kEdidHeader, sizeof(kEdidHeader)) != 0)
    {
        LOG(ERROR) << "Invalid EDID header:" << qFromLittleEndian<quint64>(bytes);
        return;
    }
    uint32_t sum = 0;
    for (int i = 0; i < kBaseBlockSize; ++i)
        sum += bytes[i];
    if (sum % 256 != 0)
    {
        LOG(ERROR) << "Invalid EDID checksum:" << (sum % 256);
        return;
    }
    block_ = bytes;
}

DeviceEnumerator::DeviceEnumerator(Kind kind)
{
    switch (kind)
    {
        case Kind::ALL:
            for (const sys::SysDevice& device : sys::sysDevices())
                devices_.append({ device, 0, QByteArray() });
            break;
        case Kind::DISPLAY:
            for (const sys::DrmCard& card : sys::drmCards())
                devices_.append({ card.device, card.video_memory, QByteArray() });
            break;
        case Kind::MONITOR:
            for (const sys::DrmConnector& connector : sys::drmConnectors())
            {
                // A connector without EDID has no monitor attached: not a present device.
                if (connector.edid.isEmpty())
                    continue;
                Entry entry;
                entry.device.friendly_name = connector.name;
                entry.device.description = QStringLiteral("Monitor");
                entry.device.device_id = connector.card + QLatin1Char('-') + connector.name;
                entry.edid = connector.edid;
                devices_.append(entry);
            }
            break;
    }
}

DeviceEnumerator::~DeviceEnumerator() = default;

QString DeviceEnumerator::friendlyName() const
{
    const QString& name = current().device.friendly_name;
    // Many devices carry no name in sysfs (no product string): that is no failure.
    if (name.isEmpty())
        LOG(INFO) << "SetupDiGetDeviceRegistryPropertyW failed:" << "no name in sysfs for" << current().device.device_id;
    return name;
}

QString DeviceEnumerator::description() const
{
    return current().device.description;
}

QString DeviceEnumerator::driverKeyPath() const
{
    return current().device.driver;
}

QString DeviceEnumerator::deviceID() const
{
    return current().device.device_id;
}

QString DeviceEnumerator::driverVersion() const
{
    return current().device.driver_version;
}

uint64_t VideoAdapterEnumarator::memorySize() const
{
    return current().memory;
}

Edid MonitorEnumerator::edid() const
{
    if (current().edid.isEmpty())
    {
        LOG(ERROR) << "Unable to read EDID data from registry:" << "no EDID for this output";
        return Edid();
    }
    return Edid(current().edid);
}

} // namespace base
