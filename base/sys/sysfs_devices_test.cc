#include "base/sys/sysfs_devices.h"

#include "base/sys/fake_sysfs_root.h"

#include <gtest/gtest.h>

namespace base::sys {
namespace {

TEST(SysfsDevicesTest, PowerSupplyFoldersGiveBatteriesAndMains)
{
    FakeSysfsRoot root;
    ASSERT_TRUE(root.isValid());
    const QString ac = QStringLiteral("sys/class/power_supply/AC/");
    const QString bat = QStringLiteral("sys/class/power_supply/BAT0/");
    const QString bat1 = QStringLiteral("sys/class/power_supply/BAT1/");
    ASSERT_TRUE(root.write(ac + "type", "Mains\n"));
    ASSERT_TRUE(root.write(ac + "online", "1\n"));
    ASSERT_TRUE(root.write(bat + "type", "Battery\n"));
    ASSERT_TRUE(root.write(bat + "model_name", "5B10W13930\n"));
    ASSERT_TRUE(root.write(bat + "manufacturer", "SMP\n"));
    ASSERT_TRUE(root.write(bat + "serial_number", "1234\n"));
    ASSERT_TRUE(root.write(bat + "technology", "Li-ion\n"));
    ASSERT_TRUE(root.write(bat + "energy_full_design", "50000000\n"));
    ASSERT_TRUE(root.write(bat + "energy_full", "41000000\n"));
    ASSERT_TRUE(root.write(bat + "energy_now", "20500000\n"));
    ASSERT_TRUE(root.write(bat + "voltage_now", "12345000\n"));
    ASSERT_TRUE(root.write(bat + "temp", "295\n"));
    ASSERT_TRUE(root.write(bat + "status", "Charging\n"));
    ASSERT_TRUE(root.write(bat + "manufacture_year", "2019\n"));
    ASSERT_TRUE(root.write(bat + "manufacture_month", "6\n"));
    ASSERT_TRUE(root.write(bat + "manufacture_day", "5\n"));
    // A battery that reports charge: turned into energy with its design voltage.
    ASSERT_TRUE(root.write(bat1 + "type", "Battery\n"));
    ASSERT_TRUE(root.write(bat1 + "charge_full_design", "4000000\n"));
    ASSERT_TRUE(root.write(bat1 + "voltage_min_design", "11000000\n"));
    ASSERT_TRUE(root.write(bat1 + "capacity_level", "Critical\n"));

    const PowerSupplies supplies = powerSupplies();
    EXPECT_TRUE(supplies.ac_online);
    ASSERT_EQ(supplies.batteries.size(), 2);
    const Battery& first = supplies.batteries[0];
    EXPECT_EQ(first.name, QStringLiteral("BAT0"));
    EXPECT_EQ(first.model_name, QStringLiteral("5B10W13930"));
    EXPECT_EQ(first.design_capacity, 50000u);
    EXPECT_EQ(first.full_capacity, 41000u);
    EXPECT_EQ(first.current_capacity, 20500u);
    EXPECT_EQ(first.voltage, 12345u);
    EXPECT_EQ(first.temperature, 295);
    EXPECT_EQ(first.manufacture_day, 5);
    const Battery& second = supplies.batteries[1];
    EXPECT_EQ(second.design_capacity, 44000u);
    EXPECT_EQ(second.capacity_level, QStringLiteral("Critical"));
    EXPECT_FALSE(second.temperature.has_value());
}

TEST(SysfsDevicesTest, NoPowerSupplyFolderGivesNothing)
{
    FakeSysfsRoot root;
    const PowerSupplies supplies = powerSupplies();
    EXPECT_TRUE(supplies.batteries.isEmpty());
    EXPECT_FALSE(supplies.ac_online);
}

TEST(SysfsDevicesTest, PciUsbAndDrmDevices)
{
    FakeSysfsRoot root;
    const QString pci = QStringLiteral("sys/bus/pci/devices/0000:00:02.0/");
    ASSERT_TRUE(root.write(pci + "vendor", "0x8086\n"));
    ASSERT_TRUE(root.write(pci + "device", "0x46a6\n"));
    ASSERT_TRUE(root.write(pci + "subsystem_vendor", "0x17aa\n"));
    ASSERT_TRUE(root.write(pci + "subsystem_device", "0x22e6\n"));
    ASSERT_TRUE(root.write(pci + "revision", "0x0c\n"));
    ASSERT_TRUE(root.write(pci + "class", "0x030000\n"));
    ASSERT_TRUE(root.write(pci + "mem_info_vram_total", "268435456\n"));
    ASSERT_TRUE(root.write("sys/module/i915/version", "1.6\n"));
    ASSERT_TRUE(root.write("sys/bus/pci/drivers/i915/.keep", ""));
    ASSERT_TRUE(root.link(pci + "driver", root.path() + "/sys/bus/pci/drivers/i915"));
    ASSERT_TRUE(root.write("sys/bus/usb/devices/1-1/idVendor", "046d\n"));
    ASSERT_TRUE(root.write("sys/bus/usb/devices/1-1/idProduct", "c52b\n"));
    ASSERT_TRUE(root.write("sys/bus/usb/devices/1-1/product", "USB Receiver\n"));
    ASSERT_TRUE(root.write("sys/bus/usb/devices/1-1/bDeviceClass", "00\n"));
    ASSERT_TRUE(root.write("sys/bus/usb/devices/1-1:1.0/bInterfaceClass", "03\n"));
    ASSERT_TRUE(root.link("sys/class/drm/card0/device", root.path() + "/sys/bus/pci/devices/0000:00:02.0"));
    ASSERT_TRUE(root.write("sys/class/drm/card0-HDMI-A-1/edid", QByteArray(128, '\x01')));

    const QList<SysDevice> devices = sysDevices();
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].device_id, QStringLiteral("PCI\\VEN_8086&DEV_46A6&SUBSYS_22E617AA&REV_0C"));
    EXPECT_EQ(devices[0].description, QStringLiteral("Display controller"));
    EXPECT_EQ(devices[0].driver, QStringLiteral("i915"));
    EXPECT_EQ(devices[0].driver_version, QStringLiteral("1.6"));
    EXPECT_EQ(devices[1].device_id, QStringLiteral("USB\\VID_046D&PID_C52B"));
    EXPECT_EQ(devices[1].friendly_name, QStringLiteral("USB Receiver"));

    const QList<DrmCard> cards = drmCards();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].video_memory, 268435456u);
    const QList<DrmConnector> connectors = drmConnectors();
    ASSERT_EQ(connectors.size(), 1);
    EXPECT_EQ(connectors[0].name, QStringLiteral("HDMI-A-1"));
    EXPECT_EQ(connectors[0].edid.size(), 128);
}

} // namespace
} // namespace base::sys
