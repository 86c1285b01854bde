// Walks over the machine's hardware for system information: all present devices
// (DeviceEnumerator), display adapters (VideoAdapterEnumarator) and monitors with their EDID
// blocks (MonitorEnumerator), from sysfs. Each is built for one request and walked once:
// while (!isAtEnd()) { read fields; advance(); }. Fields the system does not know are empty.
// Not shared between threads.

#ifndef BASE_WIN_DEVICE_ENUMERATOR_H
#define BASE_WIN_DEVICE_ENUMERATOR_H

#include "base/sys/sysfs_devices.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace base {

// A monitor's EDID bytes; block() points to the 128-byte base block only when the data holds
// at least 128 bytes, the fixed header and a base block whose bytes add up to 0 modulo 256.
class Edid
{
public:
    static constexpr int kBaseBlockSize = 128;

    Edid() = default;
    explicit Edid(const QByteArray& data);

    Edid(const Edid& other);
    Edid& operator=(const Edid& other);

    const uint8_t* block() const { return block_; }
    const QByteArray& data() const { return data_; }

private:
    void check();

    QByteArray data_;
    const uint8_t* block_ = nullptr;
};

class DeviceEnumerator
{
public:
    enum class Kind
    {
        ALL,            // PCI and USB devices.
        DISPLAY,        // DRM cards.
        MONITOR         // DRM connectors.
    };

    explicit DeviceEnumerator(Kind kind = Kind::ALL);
    virtual ~DeviceEnumerator();

    bool isAtEnd() const { return index_ >= static_cast<qsizetype>(devices_.size()); }
    void advance() { ++index_; }

    QString friendlyName() const;
    QString description() const;
    // The kernel driver bound to the device (the driver key of the device).
    QString driverKeyPath() const;
    QString deviceID() const;
    QString driverVersion() const;
    // Driver dates and vendors are not recorded by Linux drivers: empty.
    QString driverDate() const { return QString(); }
    QString driverVendor() const { return QString(); }

protected:
    struct Entry
    {
        sys::SysDevice device;
        uint64_t memory = 0;
        QByteArray edid;
    };
    const Entry& current() const { return devices_[index_]; }

private:
    QList<Entry> devices_;
    qsizetype index_ = 0;

    Q_DISABLE_COPY_MOVE(DeviceEnumerator)
};

class VideoAdapterEnumarator final : public DeviceEnumerator
{
public:
    VideoAdapterEnumarator() : DeviceEnumerator(Kind::DISPLAY) {}

    // The hardware-information strings of Windows display drivers have no Linux source: empty.
    QString adapterString() const { return QString(); }
    QString biosString() const { return QString(); }
    QString chipString() const { return QString(); }
    QString dacType() const { return QString(); }
    // Bytes of video memory the driver reports; 0 when it reports none.
    uint64_t memorySize() const;
};

class MonitorEnumerator final : public DeviceEnumerator
{
public:
    MonitorEnumerator() : DeviceEnumerator(Kind::MONITOR) {}

    // Logs why the block is not usable when it is not.
    Edid edid() const;
};

} // namespace base

#endif // BASE_WIN_DEVICE_ENUMERATOR_H
