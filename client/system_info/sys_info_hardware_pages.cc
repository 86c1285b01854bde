#include "client/system_info/sys_info_hardware_pages.h"

#include "base/logging.h"
#include "client/byte_units.h"
#include "client/system_info/sys_info_categories.h"

#include <QTreeWidget>

#include <cmath>
#include <limits>

namespace client {

//--------------------------------------------------------------------------------------------------
// Power Options
//--------------------------------------------------------------------------------------------------

SysInfoWidgetPowerOptions::SysInfoWidgetPowerOptions(QWidget* parent)
    : SysInfoTreePage("SysInfoPowerOptions", Wiring::COMMON, parent)
{
    tree_->setIndentation(25);
}

SysInfoWidgetPowerOptions::~SysInfoWidgetPowerOptions() = default;

QByteArray SysInfoWidgetPowerOptions::category() const
{
    return QByteArray(kSystemInfoPowerOptions);
}

void SysInfoWidgetPowerOptions::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_power_options())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    static const char kIcon[] = ":/img/electrical.svg";
    const proto::system_info::PowerOptions& power = system_info.power_options();

    auto add_top = [this](const QString& name, const QString& value) {
        Item* item = new Item(kIcon, name, {});
        item->setText(1, value);
        tree_->addTopLevelItem(item);
    };

    add_top(tr("Power Source"), powerSourceToString(power.power_source()));
    add_top(tr("Battery Status"), batteryStatusToString(power.battery_status()));

    if (power.battery_status() != proto::system_info::PowerOptions::BATTERY_STATUS_UNKNOWN &&
        power.battery_status() != proto::system_info::PowerOptions::BATTERY_STATUS_NO_BATTERY)
    {
        add_top(tr("Battery Life Percent"),
                QStringLiteral("%1%").arg(power.battery_life_percent()));
        if (power.full_battery_life_time())
            add_top(tr("Full Battery Life Time"), durationText(power.full_battery_life_time()));
        if (power.remaining_battery_life_time())
        {
            add_top(tr("Remaining Battery Life Time"),
                    durationText(power.remaining_battery_life_time()));
        }
    }

    tree_->setIndentation(power.battery_size() > 0 ? 20 : 0);

    for (int i = 0; i < power.battery_size(); ++i)
    {
        const proto::system_info::PowerOptions::Battery& battery = power.battery(i);
        QList<QTreeWidgetItem*> items;

        if (!battery.device_name().empty())
            items << createItem(tr("Device Name"), battery.device_name());
        if (!battery.manufacturer().empty())
            items << createItem(tr("Manufacturer"), battery.manufacturer());
        if (!battery.manufacture_date().empty())
            items << createItem(tr("Manufacture Date"), battery.manufacture_date());
        if (!battery.unique_id().empty())
            items << createItem(tr("Unique Id"), battery.unique_id());
        if (!battery.serial_number().empty())
            items << createItem(tr("Serial Number"), battery.serial_number());
        if (!battery.temperature().empty())
            items << createItem(tr("Tempareture"), battery.temperature());
        if (battery.design_capacity())
            items << createItem(tr("Design Capacity"), tr("%1 mWh").arg(battery.design_capacity()));
        if (!battery.type().empty())
            items << createItem(tr("Type"), battery.type());
        if (battery.full_charged_capacity())
        {
            items << createItem(tr("Full Charged Capacity"),
                                tr("%1 mWh").arg(battery.full_charged_capacity()));
        }
        if (battery.depreciation())
            items << createItem(tr("Depreciation"), QStringLiteral("%1%").arg(battery.depreciation()));
        if (battery.current_capacity())
        {
            items << createItem(tr("Current Capacity"),
                                tr("%1 mWh").arg(battery.current_capacity()));
        }
        if (battery.voltage())
            items << createItem(tr("Voltage"), tr("%1 mV").arg(battery.voltage()));

        if (battery.state())
        {
            QList<QTreeWidgetItem*> state_items;
            const uint32_t state = battery.state();
            if (state & proto::system_info::PowerOptions::Battery::STATE_CHARGING)
                state_items << createItem(tr("Charging"), tr("Yes"));
            if (state & proto::system_info::PowerOptions::Battery::STATE_CRITICAL)
                state_items << createItem(tr("Critical"), tr("Yes"));
            if (state & proto::system_info::PowerOptions::Battery::STATE_DISCHARGING)
                state_items << createItem(tr("Discharging"), tr("Yes"));
            if (state & proto::system_info::PowerOptions::Battery::STATE_POWER_ONLINE)
                state_items << createItem(tr("Power OnLine"), tr("Yes"));

            if (!state_items.isEmpty())
                items << new Item(kIcon, tr("State"), state_items);
        }

        if (!items.isEmpty())
            tree_->addTopLevelItem(new Item(kIcon, tr("Battery #%1").arg(i + 1), items));
    }

    expandTopLevel();
}

// static
QString SysInfoWidgetPowerOptions::powerSourceToString(
    proto::system_info::PowerOptions::PowerSource value)
{
    switch (value)
    {
        case proto::system_info::PowerOptions::POWER_SOURCE_DC_BATTERY:
            return tr("DC Battery");
        case proto::system_info::PowerOptions::POWER_SOURCE_AC_LINE:
            return tr("AC Line");
        default:
            return tr("Unknown");
    }
}

// static
QString SysInfoWidgetPowerOptions::batteryStatusToString(
    proto::system_info::PowerOptions::BatteryStatus value)
{
    switch (value)
    {
        case proto::system_info::PowerOptions::BATTERY_STATUS_HIGH:
            return tr("High");
        case proto::system_info::PowerOptions::BATTERY_STATUS_LOW:
            return tr("Low");
        case proto::system_info::PowerOptions::BATTERY_STATUS_CRITICAL:
            return tr("Critical");
        case proto::system_info::PowerOptions::BATTERY_STATUS_CHARGING:
            return tr("Charging");
        case proto::system_info::PowerOptions::BATTERY_STATUS_NO_BATTERY:
            return tr("No Battery");
        default:
            return tr("Unknown");
    }
}

//--------------------------------------------------------------------------------------------------
// Video Adapters
//--------------------------------------------------------------------------------------------------

SysInfoWidgetVideoAdapters::SysInfoWidgetVideoAdapters(QWidget* parent)
    : SysInfoTreePage("SysInfoVideoAdapters", Wiring::COMMON, parent)
{
    // Nothing else.
}

SysInfoWidgetVideoAdapters::~SysInfoWidgetVideoAdapters() = default;

QByteArray SysInfoWidgetVideoAdapters::category() const
{
    return QByteArray(kSystemInfoVideoAdapters);
}

void SysInfoWidgetVideoAdapters::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_video_adapters())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    for (const proto::system_info::VideoAdapters::Adapter& adapter :
         system_info.video_adapters().adapter())
    {
        QList<QTreeWidgetItem*> items;
        if (!adapter.description().empty())
            items << createItem(tr("Description"), adapter.description());
        if (!adapter.adapter_string().empty())
            items << createItem(tr("Adapter String"), adapter.adapter_string());
        if (!adapter.bios_string().empty())
            items << createItem(tr("BIOS String"), adapter.bios_string());
        if (!adapter.chip_type().empty())
            items << createItem(tr("Chip Type"), adapter.chip_type());
        if (!adapter.dac_type().empty())
            items << createItem(tr("DAC Type"), adapter.dac_type());
        if (adapter.memory_size())
            items << createItem(tr("Memory Size"), tr("%1 bytes").arg(adapter.memory_size()));
        if (!adapter.driver_date().empty())
            items << createItem(tr("Driver Date"), adapter.driver_date());
        if (!adapter.driver_version().empty())
            items << createItem(tr("Driver Version"), adapter.driver_version());
        if (!adapter.driver_provider().empty())
            items << createItem(tr("Driver Provider"), adapter.driver_provider());

        if (!items.isEmpty())
        {
            tree_->addTopLevelItem(new Item(":/img/video-card.svg",
                                            QString::fromStdString(adapter.description()), items));
        }
    }

    expandTopLevel();
}

//--------------------------------------------------------------------------------------------------
// Printers
//--------------------------------------------------------------------------------------------------

SysInfoWidgetPrinters::SysInfoWidgetPrinters(QWidget* parent)
    : SysInfoTreePage("SysInfoPrinters", Wiring::COMMON, parent)
{
    // Nothing else.
}

SysInfoWidgetPrinters::~SysInfoWidgetPrinters() = default;

QByteArray SysInfoWidgetPrinters::category() const
{
    return QByteArray(kSystemInfoPrinters);
}

void SysInfoWidgetPrinters::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_printers())
    {
        LOG(INFO) << "No printers";
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    for (const proto::system_info::Printers::Printer& printer : system_info.printers().printer())
    {
        QList<QTreeWidgetItem*> items;
        items << createItem(tr("Default"), printer.is_default() ? tr("Yes") : tr("No"));
        if (!printer.port().empty())
            items << createItem(tr("Port"), printer.port());
        if (!printer.driver().empty())
            items << createItem(tr("Driver"), printer.driver());
        items << createItem(tr("Shared"), printer.is_shared() ? tr("Yes") : tr("No"));
        if (printer.is_shared() && !printer.share_name().empty())
            items << createItem(tr("Share Name"), printer.share_name());
        items << createItem(tr("Jobs Count"), QString::number(printer.jobs_count()));

        tree_->addTopLevelItem(
            new Item(":/img/printer.svg", QString::fromStdString(printer.name()), items));
    }

    expandTopLevel();
}

//--------------------------------------------------------------------------------------------------
// Devices
//--------------------------------------------------------------------------------------------------

SysInfoWidgetDevices::SysInfoWidgetDevices(QWidget* parent)
    : SysInfoTreePage("SysInfoDevices", Wiring::WEB_SEARCH, parent, 4, "action_find_device")
{
    setFlatList({ "Name", "Driver Version", "Driver Date", "Driver Vendor", "Device ID" });
}

SysInfoWidgetDevices::~SysInfoWidgetDevices() = default;

QByteArray SysInfoWidgetDevices::category() const
{
    return QByteArray(kSystemInfoDevices);
}

void SysInfoWidgetDevices::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_windows_devices())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    const QIcon icon(QStringLiteral(":/img/network-card.svg"));
    for (const proto::system_info::WindowsDevices::Device& device :
         system_info.windows_devices().device())
    {
        QString name = QString::fromStdString(device.friendly_name());
        if (name.isEmpty())
            name = QString::fromStdString(device.description());
        if (name.isEmpty())
            continue;

        QTreeWidgetItem* item = new QTreeWidgetItem();
        item->setIcon(0, icon);
        item->setText(0, name);
        item->setText(1, QString::fromStdString(device.driver_version()));
        item->setText(2, QString::fromStdString(device.driver_date()));
        item->setText(3, QString::fromStdString(device.driver_vendor()));
        item->setText(4, QString::fromStdString(device.device_id()));
        tree_->addTopLevelItem(item);
    }

    const int widths[] = { 200, 90, 90, 90, 200 };
    for (int column = 0; column < 5; ++column)
        tree_->setColumnWidth(column, widths[column]);
}

//--------------------------------------------------------------------------------------------------
// Monitors
//--------------------------------------------------------------------------------------------------

SysInfoWidgetMonitors::SysInfoWidgetMonitors(QWidget* parent)
    : SysInfoTreePage("SysInfoMonitors", Wiring::COMMON, parent)
{
    // Nothing else.
}

SysInfoWidgetMonitors::~SysInfoWidgetMonitors() = default;

QByteArray SysInfoWidgetMonitors::category() const
{
    return QByteArray(kSystemInfoMonitors);
}

void SysInfoWidgetMonitors::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_monitors())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
    auto yes_no = [](bool value) { return value ? tr("Yes") : tr("No"); };

    for (const proto::system_info::Monitors::Monitor& monitor : system_info.monitors().monitor())
    {
        if (monitor.system_name().empty())
            continue;

        QList<QTreeWidgetItem*> items;
        if (!monitor.monitor_name().empty())
            items << createItem(tr("Monitor Name"), monitor.monitor_name());
        if (!monitor.manufacturer_name().empty())
            items << createItem(tr("Manufacturer Name"), monitor.manufacturer_name());
        if (!monitor.monitor_id().empty())
            items << createItem(tr("Monitor ID"), monitor.monitor_id());
        if (!monitor.serial_number().empty())
            items << createItem(tr("Serial Number"), monitor.serial_number());
        if (monitor.edid_version() != 0)
        {
            items << createItem(tr("EDID Version"), QStringLiteral("%1.%2")
                                                        .arg(monitor.edid_version())
                                                        .arg(monitor.edid_revision()));
        }
        if (monitor.week_of_manufacture() != 0 && monitor.year_of_manufacture() != 0)
        {
            items << createItem(tr("Date Of Manufacture"), tr("Week %1 / %2")
                                                               .arg(monitor.week_of_manufacture())
                                                               .arg(monitor.year_of_manufacture()));
        }
        if (std::fabs(monitor.gamma()) >= kEpsilon)
            items << createItem(tr("Gamma"), QString::number(monitor.gamma(), 'f', 1));

        const int horizontal_size = monitor.max_horizontal_image_size();
        const int vertical_size = monitor.max_vertical_image_size();
        if (horizontal_size != 0 && vertical_size != 0)
        {
            items << createItem(tr("Image Size"),
                                tr("%1x%2 cm").arg(horizontal_size).arg(vertical_size));

            // The sizes are in centimetres; the diagonal is shown in inches.
            const double diagonal = std::sqrt(static_cast<double>(horizontal_size) * horizontal_size +
                                              static_cast<double>(vertical_size) * vertical_size) /
                2.54;
            items << createItem(tr("Diagonal Size"),
                                QStringLiteral("%1\"").arg(diagonal, 2, 'f', 1));
        }
        if (monitor.horizontal_resolution() != 0 && monitor.vertical_resoulution() != 0)
        {
            items << createItem(tr("Resolution"), QStringLiteral("%1x%2")
                                                      .arg(monitor.horizontal_resolution())
                                                      .arg(monitor.vertical_resoulution()));
        }
        if (monitor.min_horizontal_rate() != 0 && monitor.max_horizontal_rate() != 0)
        {
            items << createItem(tr("Horizontal Frequency"), tr("%1 - %2 kHz")
                                                                .arg(monitor.min_horizontal_rate())
                                                                .arg(monitor.max_horizontal_rate()));
        }
        if (monitor.min_vertical_rate() != 0 && monitor.max_vertical_rate() != 0)
        {
            items << createItem(tr("Vertical Frequency"), tr("%1 - %2 Hz")
                                                              .arg(monitor.min_vertical_rate())
                                                              .arg(monitor.max_vertical_rate()));
        }
        if (std::fabs(monitor.pixel_clock()) >= kEpsilon)
        {
            items << createItem(tr("Pixel Clock"),
                                tr("%1 MHz").arg(QString::number(monitor.pixel_clock(), 'g', 6)));
        }
        if (monitor.max_pixel_clock() != 0)
            items << createItem(tr("Maximum Pixel Clock"), tr("%1 MHz").arg(monitor.max_pixel_clock()));

        QString signal_type;
        switch (monitor.input_signal_type())
        {
            case proto::system_info::Monitors::Monitor::INPUT_SIGNAL_TYPE_ANALOG:
                signal_type = tr("Analog");
                break;
            case proto::system_info::Monitors::Monitor::INPUT_SIGNAL_TYPE_DIGITAL:
                signal_type = tr("Digital");
                break;
            default:
                signal_type = tr("Unknown");
                break;
        }
        items << createItem(tr("Input Signal Type"), signal_type);

        QTreeWidgetItem* features = new QTreeWidgetItem();
        features->setText(0, tr("Supported Features"));
        features->addChildren(
            { createItem(QStringLiteral("Default GTF"), yes_no(monitor.default_gtf_supported())),
              createItem(QStringLiteral("Suspend"), yes_no(monitor.suspend_supported())),
              createItem(QStringLiteral("Standby"), yes_no(monitor.standby_supported())),
              createItem(QStringLiteral("Active Off"), yes_no(monitor.active_off_supported())),
              createItem(QStringLiteral("Preferred Timing Mode"),
                         yes_no(monitor.preferred_timing_mode_supported())),
              createItem(QStringLiteral("sRGB"), yes_no(monitor.srgb_supported())) });
        items << features;

        if (monitor.timings_size() > 0)
        {
            QTreeWidgetItem* modes = new QTreeWidgetItem();
            modes->setText(0, tr("Supported Video Modes"));
            for (const proto::system_info::Monitors::Monitor::Timing& timing : monitor.timings())
            {
                modes->addChild(createItem(QStringLiteral("%1x%2").arg(timing.width()).arg(timing.height()),
                                           tr("%1 Hz").arg(timing.frequency())));
            }
            items << modes;
        }

        tree_->addTopLevelItem(
            new Item(":/img/imac.svg", QString::fromStdString(monitor.system_name()), items));
    }

    expandTopLevel();
}

} // namespace client
