// The device categories: devices, video adapters, monitors (EDID), printers and power options.

#include "base/sys/power_info.h"
#include "base/logging.h"
#include "base/sys/host_info.h"
#include "base/win/battery_enumerator.h"
#include "base/win/device_enumerator.h"
#include "base/win/system_enumerators.h"
#include "host/system_info/system_info_collectors.h"

#include <cstring>

namespace host {

namespace {

struct ManufacturerName
{
    const char* id;
    const char* name;
};

const ManufacturerName kManufacturers[] = {
    { "ABO", "Acer" }, { "ACI", "Asus" }, { "ACR", "Acer" }, { "AIC", "AG" }, { "AOC", "AOC" },
    { "API", "Acer" }, { "AUO", "AU Optronics Corp." }, { "BNQ", "BenQ" },
    { "CHD", "ChangHong Electric Co.,Ltd." }, { "CPQ", "Compaq" }, { "CTC", "CTC" }, { "CTX", "CTX" },
    { "DEL", "Dell" }, { "DON", "Denon" }, { "DNY", "Disney" }, { "EIZ", "EIZO" }, { "ENC", "ENC" },
    { "EPI", "EPI" }, { "GSM", "LG" }, { "GWY", "Gateway" }, { "HCG", "Harman Kardon" },
    { "HEC", "Hisense Electric Co., Ltd." }, { "HSL", "Hansol" }, { "HTC", "Hitachi" }, { "HWP", "HP" },
    { "IBM", "IBM" }, { "IFS", "In Focus Systems Inc" }, { "IVM", "Iiyama" }, { "IQT", "ImageQuest" },
    { "JEN", "Acer" }, { "JVC", "JVC" }, { "YMH", "Yamaha" }, { "MAX", "Belinea" }, { "MEA", "Diamond" },
    { "MED", "Medion" }, { "MEI", "Panasonic" }, { "MEL", "Mitsubishi" }, { "MJI", "Marantz" },
    { "NEC", "NEC" }, { "NOK", "Nokia" }, { "PHL", "Philips" }, { "PIO", "Pioneer" }, { "PRI", "Prima" },
    { "PYX", "PYX" }, { "PTS", "MAG" }, { "LEN", "Lenovo" }, { "LGE", "LG" }, { "LGD", "Samsung" },
    { "LTN", "Acer" }, { "ONK", "Onkyo" }, { "SAM", "Samsung" }, { "SHP", "Sharp" }, { "SNY", "Sony" },
    { "STN", "Samtron" }, { "TAT", "Tatung" }, { "TPV", "TPV" }, { "TSB", "Toshiba" }, { "VIZ", "Vizio" },
    { "VSC", "ViewSonic" },
};

constexpr int kDescriptorOffsets[] = { 54, 72, 90, 108 };
constexpr int kDescriptorTextLength = 13;

struct Timing
{
    int width;
    int height;
    int frequency;
};

// Established timings: byte 35 bits 0..7, byte 36 bits 0..7, then byte 37 bit 7.
const Timing kEstablished35[] = { { 800, 600, 60 }, { 800, 600, 56 }, { 640, 480, 75 }, { 640, 480, 72 },
                                  { 640, 480, 67 }, { 640, 480, 60 }, { 720, 400, 88 }, { 720, 400, 70 } };
const Timing kEstablished36[] = { { 1280, 1024, 75 }, { 1024, 768, 75 }, { 1024, 768, 70 }, { 1024, 768, 60 },
                                  { 1024, 768, 87 }, { 832, 624, 75 }, { 800, 600, 75 }, { 800, 600, 72 } };

const uint8_t* displayDescriptor(const uint8_t* edid, uint8_t tag)
{
    for (int offset : kDescriptorOffsets)
    {
        const uint8_t* block = edid + offset;
        if (block[0] == 0 && block[1] == 0 && block[2] == 0 && block[3] == tag)
            return block;
    }
    return nullptr;
}

std::string descriptorText(const uint8_t* edid, uint8_t tag)
{
    const uint8_t* block = displayDescriptor(edid, tag);
    if (!block)
        return std::string();
    const uint8_t* text = block + 5;
    for (int i = 0; i < kDescriptorTextLength; ++i)
    {
        if (text[i] == 0x0A)
            return QString::fromLatin1(reinterpret_cast<const char*>(text), i).toStdString();
    }
    return std::string();
}

void addTiming(proto::system_info::Monitors_Monitor* monitor, int width, int height, int frequency)
{
    proto::system_info::Monitors_Monitor_Timing* timing = monitor->add_timings();
    timing->set_width(width);
    timing->set_height(height);
    timing->set_frequency(frequency);
}

} // namespace

void fillDevices(SystemInfo* info)
{
    for (base::DeviceEnumerator it; !it.isAtEnd(); it.advance())
    {
        proto::system_info::WindowsDevices_Device* device = info->mutable_windows_devices()->add_device();
        device->set_friendly_name(it.friendlyName().toStdString());
        device->set_description(it.description().toStdString());
        device->set_driver_version(it.driverVersion().toStdString());
        device->set_driver_date(it.driverDate().toStdString());
        device->set_driver_vendor(it.driverVendor().toStdString());
        device->set_device_id(it.deviceID().toStdString());
    }
}

void fillVideoAdapters(SystemInfo* info)
{
    for (base::VideoAdapterEnumarator it; !it.isAtEnd(); it.advance())
    {
        proto::system_info::VideoAdapters_Adapter* adapter = info->mutable_video_adapters()->add_adapter();
        adapter->set_description(it.description().toStdString());
        adapter->set_adapter_string(it.adapterString().toStdString());
        adapter->set_bios_string(it.biosString().toStdString());
        adapter->set_chip_type(it.chipString().toStdString());
        adapter->set_dac_type(it.dacType().toStdString());
        adapter->set_driver_date(it.driverDate().toStdString());
        adapter->set_driver_version(it.driverVersion().toStdString());
        adapter->set_driver_provider(it.driverVendor().toStdString());
        adapter->set_memory_size(it.memorySize());
    }
}

void addMonitor(const uint8_t* edid, const QString& system_name, proto::system_info::Monitors* monitors)
{
    proto::system_info::Monitors_Monitor* monitor = monitors->add_monitor();
    monitor->set_system_name(system_name.toStdString());
    monitor->set_monitor_name(descriptorText(edid, 0xFC));
    monitor->set_serial_number(descriptorText(edid, 0xFF));

    const uint16_t id = static_cast<uint16_t>((edid[8] << 8) | edid[9]);
    const char letters[4] = { static_cast<char>(((id >> 10) & 0x1F) + 0x40),
                              static_cast<char>(((id >> 5) & 0x1F) + 0x40),
                              static_cast<char>((id & 0x1F) + 0x40), '\0' };
    for (const ManufacturerName& entry : kManufacturers)
    {
        if (std::strcmp(entry.id, letters) == 0)
        {
            monitor->set_manufacturer_name(entry.name);
            break;
        }
    }
    const uint16_t product = static_cast<uint16_t>(edid[10] | (edid[11] << 8));
    monitor->set_monitor_id(QStringLiteral("%1%2}")
                                .arg(QString::fromLatin1(letters, 3))
                                .arg(product, 4, 16, QLatin1Char('0'))
                                .toStdString());

    monitor->set_edid_version(edid[18]);
    monitor->set_edid_revision(edid[19]);
    if (edid[16] >= 1 && edid[16] <= 53)
        monitor->set_week_of_manufacture(edid[16]);
    else
        LOG(ERROR) << "Wrong week field value:" << edid[16];
    monitor->set_year_of_manufacture(edid[17] + 1990);
    monitor->set_max_horizontal_image_size(edid[21]);
    monitor->set_max_vertical_image_size(edid[22]);

    for (int offset : kDescriptorOffsets)
    {
        const uint8_t* block = edid + offset;
        const uint16_t clock = static_cast<uint16_t>(block[0] | (block[1] << 8));
        if (clock == 0)
            continue;
        monitor->set_horizontal_resolution(block[2] + ((block[4] >> 4) * 256));
        monitor->set_vertical_resoulution(block[5] + ((block[7] >> 4) * 256));
        monitor->set_pixel_clock(static_cast<double>(clock) / 100.0);
        break;
    }

    monitor->set_gamma(edid[23] == 0xFF ? 0.0 : static_cast<double>(edid[23]) / 100.0 + 1.0);

    if (const uint8_t* limits = displayDescriptor(edid, 0xFD))
    {
        monitor->set_min_vertical_rate(limits[5]);
        monitor->set_max_vertical_rate(limits[6]);
        monitor->set_min_horizontal_rate(limits[7]);
        monitor->set_max_horizontal_rate(limits[8]);
        monitor->set_max_pixel_clock(limits[9] * 10);
    }

    monitor->set_input_signal_type((edid[20] & 0x80) ? proto::system_info::Monitors_Monitor::INPUT_SIGNAL_TYPE_DIGITAL
                                                     : proto::system_info::Monitors_Monitor::INPUT_SIGNAL_TYPE_ANALOG);
    const uint8_t features = edid[24];
    monitor->set_default_gtf_supported(features & 0x01);
    monitor->set_preferred_timing_mode_supported(features & 0x02);
    monitor->set_srgb_supported(features & 0x04);
    monitor->set_active_off_supported(features & 0x20);
    monitor->set_suspend_supported(features & 0x40);
    monitor->set_standby_supported(features & 0x80);

    for (int bit = 0; bit < 8; ++bit)
    {
        if (edid[35] & (1 << bit))
            addTiming(monitor, kEstablished35[bit].width, kEstablished35[bit].height, kEstablished35[bit].frequency);
    }
    for (int bit = 0; bit < 8; ++bit)
    {
        if (edid[36] & (1 << bit))
            addTiming(monitor, kEstablished36[bit].width, kEstablished36[bit].height, kEstablished36[bit].frequency);
    }
    if (edid[37] & 0x80)
        addTiming(monitor, 1152, 870, 75);

    for (int offset = 38; offset < 54; offset += 2)
    {
        const uint8_t first = edid[offset];
        const uint8_t second = edid[offset + 1];
        if (first == 0 || (first == 1 && second == 1))
            continue;
        const int width = (first + 31) * 8;
        int aspect_width = 1;
        int aspect_height = 1;
        switch (second >> 6)
        {
            case 0:
                if (edid[19] == 3)
                {
                    aspect_width = 16;
                    aspect_height = 10;
                }
                break;
            case 1: aspect_width = 4; aspect_height = 3; break;
            case 2: aspect_width = 5; aspect_height = 4; break;
            default: aspect_width = 16; aspect_height = 9; break;
        }
        addTiming(monitor, width, width * aspect_height / aspect_width, (second & 0x3F) + 60);
    }
}

void fillMonitors(SystemInfo* info)
{
    for (base::MonitorEnumerator it; !it.isAtEnd(); it.advance())
    {
        const base::Edid edid = it.edid();
        if (!edid.block())
        {
            LOG(INFO) << "No EDID information for monitor";
            continue;
        }
        QString system_name = it.friendlyName();
        if (system_name.isEmpty())
            system_name = it.description();
        addMonitor(edid.block(), system_name, info->mutable_monitors());
    }
}

void fillPrinters(SystemInfo* info)
{
    for (base::PrinterEnumerator it; !it.isAtEnd(); it.advance())
    {
        proto::system_info::Printers_Printer* printer = info->mutable_printers()->add_printer();
        printer->set_name(it.name().toStdString());
        printer->set_is_default(it.isDefault());
        printer->set_is_shared(it.isShared());
        printer->set_port(it.portName().toStdString());
        printer->set_driver(it.driverName().toStdString());
        printer->set_jobs_count(it.jobsCount());
        printer->set_share_name(it.shareName().toStdString());
    }
}

void fillPowerOptions(SystemInfo* info)
{
    proto::system_info::PowerOptions* power = info->mutable_power_options();
    const base::sys::PowerInfo status(base::sys::sysfsRoot());
    if (!status.isValid())
    {
        LOG(ERROR) << "GetSystemPowerStatus failed:" << base::sys::sysfsRoot() + QStringLiteral("/sys/class/power_supply")
                   << "does not exist or cannot be read";
    }
    else
    {
        power->set_power_source(static_cast<proto::system_info::PowerOptions::PowerSource>(status.powerSource()));
        power->set_battery_status(static_cast<proto::system_info::PowerOptions::BatteryStatus>(status.batteryStatus()));
        power->set_battery_life_percent(status.batteryLifePercent());
        power->set_full_battery_life_time(status.batteryFullLifeTime());
        power->set_remaining_battery_life_time(status.batteryRemainingLifeTime());
    }

    for (base::BatteryEnumerator it; !it.isAtEnd(); it.advance())
    {
        proto::system_info::PowerOptions_Battery* battery = power->add_battery();
        battery->set_device_name(it.deviceName().toStdString());
        battery->set_manufacturer(it.manufacturer().toStdString());
        battery->set_manufacture_date(it.manufactureDate().toStdString());
        battery->set_unique_id(it.uniqueId().toStdString());
        battery->set_serial_number(it.serialNumber().toStdString());
        battery->set_temperature(it.temperature().toStdString());
        battery->set_design_capacity(it.designCapacity());
        battery->set_type(it.chemistry().toStdString());
        battery->set_full_charged_capacity(it.fullChargedCapacity());
        battery->set_depreciation(it.depreciation());
        battery->set_current_capacity(it.currentCapacity());
        battery->set_voltage(it.voltage());
        battery->set_state(it.state());
    }
}

} // namespace host
