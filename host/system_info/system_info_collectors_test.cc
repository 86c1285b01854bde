#include "host/system_info/system_info_collectors.h"

#include "base/sys/fake_sysfs_root.h"
#include "base/sys/scoped_sys_root.h"
#include "host/system_info/system_info.h"

#include <QDir>
#include <QFile>

#include <sys/statvfs.h>

#include <gtest/gtest.h>

namespace host {
namespace {

using proto::system_info::Monitors;

// A base block with the header, the given bytes set and a valid checksum.
QByteArray edidBlock(const std::vector<std::pair<int, QByteArray>>& parts)
{
    QByteArray block(128, '\0');
    const char header[8] = { 0, char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), 0 };
    memcpy(block.data(), header, 8);
    for (const auto& [offset, bytes] : parts)
        block.replace(offset, bytes.size(), bytes);
    uint32_t sum = 0;
    for (int i = 0; i < 127; ++i)
        sum += static_cast<uint8_t>(block[i]);
    block[127] = static_cast<char>((256 - sum % 256) % 256);
    return block;
}

QByteArray descriptor(uint8_t tag, const QByteArray& text)
{
    QByteArray block(18, '\0');
    block[3] = static_cast<char>(tag);
    block.replace(5, text.size(), text);
    return block;
}

Monitors::Monitor decode(const QByteArray& block)
{
    Monitors monitors;
    addMonitor(reinterpret_cast<const uint8_t*>(block.constData()), QStringLiteral("HDMI-A-1"), &monitors);
    return monitors.monitor(0);
}

TEST(SystemInfoEdidTest, DescriptorsIdsAndDates)
{
    const Monitors::Monitor dell = decode(edidBlock({
        { 8, QByteArray::fromHex("10ac") }, { 10, QByteArray::fromHex("c1a0") }, { 16, QByteArray::fromHex("0c") },
        { 17, QByteArray::fromHex("1d") }, { 18, QByteArray::fromHex("0103") }, { 20, QByteArray::fromHex("80") },
        { 21, QByteArray::fromHex("351e") }, { 23, QByteArray::fromHex("78") }, { 24, QByteArray::fromHex("ea") },
        // Preferred timing: 148.50 MHz, 1920 x 1080.
        { 54, QByteArray::fromHex("023a801871382d40582c4500") },
        { 72, descriptor(0xFF, "ABC123\n") },
        { 90, descriptor(0xFC, "DELL P2419\n") },
        { 108, QByteArray::fromHex("000000fd00384c1e5311000a") },
    }));
    EXPECT_EQ(dell.system_name(), "HDMI-A-1");
    EXPECT_EQ(dell.manufacturer_name(), "Dell");
    EXPECT_EQ(dell.monitor_id(), "DELa0c1}");
    EXPECT_EQ(dell.monitor_name(), "DELL P2419");
    EXPECT_EQ(dell.serial_number(), "ABC123");
    EXPECT_EQ(dell.week_of_manufacture(), 12);
    EXPECT_EQ(dell.year_of_manufacture(), 2019);
    EXPECT_EQ(dell.edid_version(), 1);
    EXPECT_EQ(dell.edid_revision(), 3);
    EXPECT_EQ(dell.max_horizontal_image_size(), 53);
    EXPECT_EQ(dell.max_vertical_image_size(), 30);
    EXPECT_DOUBLE_EQ(dell.gamma(), 2.2);
    EXPECT_EQ(dell.horizontal_resolution(), 1920);
    EXPECT_EQ(dell.vertical_resoulution(), 1080);
    EXPECT_DOUBLE_EQ(dell.pixel_clock(), 148.5);
    EXPECT_EQ(dell.min_vertical_rate(), 56);
    EXPECT_EQ(dell.max_vertical_rate(), 76);
    EXPECT_EQ(dell.min_horizontal_rate(), 30);
    EXPECT_EQ(dell.max_horizontal_rate(), 83);
    EXPECT_EQ(dell.max_pixel_clock(), 170);
    EXPECT_EQ(dell.input_signal_type(), Monitors::Monitor::INPUT_SIGNAL_TYPE_DIGITAL);
    EXPECT_TRUE(dell.standby_supported());
    EXPECT_TRUE(dell.suspend_supported());
    EXPECT_TRUE(dell.active_off_supported());
    EXPECT_TRUE(dell.preferred_timing_mode_supported());
    EXPECT_FALSE(dell.default_gtf_supported());

    struct Case
    {
        const char* name;
        QByteArray block;
        std::string monitor_name;
        std::string manufacturer;
        std::string id_prefix;
        int week;
    } cases[] = {
        { "13 characters without a line feed", edidBlock({ { 54, descriptor(0xFC, "ABCDEFGHIJKLM") } }), "", "", "@@@", 0 },
        { "ZZZ", edidBlock({ { 8, QByteArray::fromHex("6b5a") }, { 16, QByteArray::fromHex("35") } }), "", "", "ZZZ", 53 },
        { "week 54", edidBlock({ { 16, QByteArray::fromHex("36") } }), "", "", "@@@", 0 },
        { "week 255", edidBlock({ { 16, QByteArray::fromHex("ff") } }), "", "", "@@@", 0 },
        { "ten characters", edidBlock({ { 90, descriptor(0xFC, "0123456789\n") } }), "0123456789", "", "@@@", 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Monitors::Monitor monitor = decode(c.block);
        EXPECT_EQ(monitor.monitor_name(), c.monitor_name);
        EXPECT_EQ(monitor.manufacturer_name(), c.manufacturer);
        EXPECT_EQ(monitor.monitor_id().substr(0, 3), c.id_prefix);
        EXPECT_EQ(monitor.week_of_manufacture(), c.week);
    }
}

TEST(SystemInfoEdidTest, Timings)
{
    struct Case
    {
        const char* name;
        uint8_t revision;
        QByteArray established;  // Bytes 35..37.
        QByteArray standard;     // Bytes 38..53.
        std::vector<std::tuple<int, int, int>> timings;
    } cases[] = {
        { "1920x1080 and skipped pairs", 3, QByteArray(3, '\0'),
          QByteArray::fromHex("d1c0010100000101010101010101" "0101"), { { 1920, 1080, 60 } } },
        { "square with revision 4", 4, QByteArray(3, '\0'), QByteArray::fromHex("81000101010101010101010101010101"),
          { { 1280, 1280, 60 } } },
        { "16:10 with revision 3", 3, QByteArray(3, '\0'), QByteArray::fromHex("81000101010101010101010101010101"),
          { { 1280, 800, 60 } } },
        { "4:3 and 5:4 at 75", 3, QByteArray(3, '\0'), QByteArray::fromHex("614f818f010101010101010101010101"),
          { { 1024, 768, 75 }, { 1280, 1024, 75 } } },
        { "established", 3, QByteArray::fromHex("210880"), QByteArray::fromHex("01010101010101010101010101010101"),
          { { 800, 600, 60 }, { 640, 480, 60 }, { 1024, 768, 60 }, { 1152, 870, 75 } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Monitors::Monitor monitor = decode(edidBlock({ { 19, QByteArray(1, char(c.revision)) },
                                                             { 35, c.established }, { 38, c.standard } }));
        std::vector<std::tuple<int, int, int>> timings;
        for (const auto& timing : monitor.timings())
            timings.emplace_back(timing.width(), timing.height(), timing.frequency());
        EXPECT_EQ(timings, c.timings);
    }
}

// A raw SMBIOS table: the 8-byte header, then |structures|.
QByteArray smbios(const QByteArray& structures)
{
    QByteArray raw(8, '\0');
    raw[1] = 3;
    const uint32_t length = static_cast<uint32_t>(structures.size());
    for (int i = 0; i < 4; ++i)
        raw[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return raw + structures;
}

// A type-17 structure of |length| bytes with the given size fields, memory type, form factor
// and strings (locator, manufacturer, part number).
QByteArray memoryDevice(uint8_t length, uint16_t size, uint32_t extended, uint8_t type, uint8_t form,
                        const QByteArray& manufacturer, const QByteArray& part)
{
    QByteArray s(length, '\0');
    s[0] = 17;
    s[1] = static_cast<char>(length);
    s[12] = static_cast<char>(size & 0xFF);
    s[13] = static_cast<char>(size >> 8);
    s[14] = static_cast<char>(form);
    s[16] = 1;  // Device locator: string 1.
    s[18] = static_cast<char>(type);
    s[21] = static_cast<char>(3200 & 0xFF);
    s[22] = static_cast<char>(3200 >> 8);
    if (length > 26)
    {
        s[23] = 2;
        s[26] = 3;
    }
    if (length >= 32)
    {
        for (int i = 0; i < 4; ++i)
            s[28 + i] = static_cast<char>((extended >> (8 * i)) & 0xFF);
    }
    return s + "DIMM 0" + '\0' + manufacturer + '\0' + part + '\0' + '\0';
}

TEST(SystemInfoSmbiosTest, MemoryModules)
{
    struct Case
    {
        const char* name;
        QByteArray structure;
        bool present;
        uint64_t size;
        std::string type;
        std::string form;
        std::string manufacturer;
        std::string part;
    } cases[] = {
        { "extended 32 GiB", memoryDevice(84, 0x7FFF, 32768, 26, 9, "Samsung", "M378"), true, 34359738368ULL, "DDR4", "DIMM", "Samsung", "M378" },
        { "kibibytes", memoryDevice(40, 0x8400, 0, 24, 13, "0000", "[Empty]"), true, 1048576, "DDR3", "SODIMM", "", "" },
        { "mebibytes", memoryDevice(40, 0x0800, 0, 0, 16, "Hynix", "0000"), true, 2147483648ULL, "", "", "Hynix", "0000" },
        { "empty slot", memoryDevice(40, 0xFFFF, 0, 26, 9, "Samsung", "M378"), false, 0, "", "", "", "" },
        { "type 37", memoryDevice(40, 0x0400, 0, 37, 9, "A", "B"), true, 1073741824ULL, "", "DIMM", "A", "B" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        proto::system_info::SystemInfo info;
        fillMemory(smbios(c.structure), &info);
        ASSERT_EQ(info.memory().module_size(), 1);
        const auto& module = info.memory().module(0);
        EXPECT_EQ(module.present(), c.present);
        EXPECT_EQ(module.location(), "DIMM 0");
        EXPECT_EQ(module.size(), c.size);
        EXPECT_EQ(module.type(), c.type);
        EXPECT_EQ(module.form_factor(), c.form);
        EXPECT_EQ(module.manufacturer(), c.manufacturer);
        EXPECT_EQ(module.part_number(), c.part);
        EXPECT_EQ(module.speed(), c.present ? 3200u : 0u);
    }
}

TEST(SystemInfoSmbiosTest, BiosBoardAndTheEndOfTheTable)
{
    QByteArray bios(18, '\0');
    bios[1] = 18;
    bios[4] = 1;
    bios[5] = 2;
    bios[8] = 3;
    bios += QByteArray("  Vendor  ") + '\0' + "1.0" + '\0' + "01/02/2023" + '\0' + '\0';
    QByteArray short_board(7, '\0');
    short_board[0] = 2;
    short_board[1] = 7;
    short_board[4] = 1;
    short_board += QByteArray("Ignored") + '\0' + '\0';
    QByteArray board(8, '\0');
    board[0] = 2;
    board[1] = 8;
    board[4] = 1;
    board[5] = 2;
    board += QByteArray("Maker") + '\0' + "Board" + '\0' + '\0';
    QByteArray end(4, '\0');
    end[0] = char(127);
    end[1] = 4;
    end += QByteArray(2, '\0');

    proto::system_info::SystemInfo info;
    const QByteArray raw = smbios(bios + short_board + board + end + memoryDevice(40, 0x0400, 0, 26, 9, "A", "B"));
    fillBios(raw, &info);
    fillMotherboard(raw, &info);
    fillMemory(raw, &info);
    EXPECT_EQ(info.bios().vendor(), "Vendor");
    EXPECT_EQ(info.bios().version(), "1.0");
    EXPECT_EQ(info.bios().date(), "01/02/2023");
    EXPECT_EQ(info.motherboard().manufacturer(), "Maker");
    EXPECT_EQ(info.motherboard().model(), "Board");
    EXPECT_FALSE(info.has_memory());  // The module lies after the end-of-table structure.

    proto::system_info::SystemInfo empty;
    fillBios(QByteArray(), &empty);
    fillMemory(QByteArray(), &empty);
    EXPECT_FALSE(empty.has_bios());
    EXPECT_FALSE(empty.has_memory());
}

TEST(SystemInfoCollectorsTest, EnvironmentVariables)
{
    proto::system_info::SystemInfo info;
    fillEnvironmentVariables({ QStringLiteral("HOME=/root"), QStringLiteral("OPTS=a=b"), QStringLiteral("=C:=x"),
                               QStringLiteral("EMPTY=") },
                             &info);
    ASSERT_EQ(info.env_vars().variable_size(), 4);
    EXPECT_EQ(info.env_vars().variable(0).name(), "HOME");
    EXPECT_EQ(info.env_vars().variable(0).value(), "/root");
    EXPECT_EQ(info.env_vars().variable(1).name(), "");
    EXPECT_EQ(info.env_vars().variable(1).value(), "");
    EXPECT_EQ(info.env_vars().variable(2).name(), "");
    EXPECT_EQ(info.env_vars().variable(3).name(), "EMPTY");
}

TEST(SystemInfoCollectorsTest, EventLogPages)
{
    base::sys::ScopedSysRoot root;
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("eventlog"))));
    QFile file(root.filePath(QStringLiteral("eventlog/Application.jsonl")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (int i = 1; i <= 5; ++i)
        file.write(QStringLiteral(R"({"MESSAGE":"e%1","PRIORITY":"%2"})").arg(i).arg(i == 2 ? 3 : 6).toUtf8() + "\n");
    file.close();

    struct Case
    {
        proto::system_info::EventLogs::Type type;
        uint32_t start;
        uint32_t count;
        bool present;
        uint32_t total;
        std::vector<std::string> messages;
    } cases[] = {
        { proto::system_info::EventLogs::TYPE_APPLICATION, 0, 10, true, 5, { "e5", "e4", "e3", "e2", "e1" } },
        { proto::system_info::EventLogs::TYPE_APPLICATION, 3, 10, true, 5, { "e2", "e1" } },
        { proto::system_info::EventLogs::TYPE_APPLICATION, 7, 10, true, 5, { "e1" } },
        { proto::system_info::EventLogs::TYPE_APPLICATION, 0, 0, true, 0, {} },
        { proto::system_info::EventLogs::TYPE_SYSTEM, 0, 10, true, 0, {} },
        { proto::system_info::EventLogs::TYPE_UNKNOWN, 0, 10, false, 0, {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.start << " " << c.count);
        proto::system_info::EventLogsData data;
        data.set_type(c.type);
        data.set_record_start(c.start);
        data.set_record_count(c.count);
        proto::system_info::SystemInfo info;
        fillEventLogs(data, &info);
        ASSERT_EQ(info.has_event_logs(), c.present);
        EXPECT_EQ(info.event_logs().total_records(), c.total);
        std::vector<std::string> messages;
        for (const auto& event : info.event_logs().event())
            messages.push_back(event.description());
        EXPECT_EQ(messages, c.messages);
    }

    proto::system_info::EventLogsData data;
    data.set_type(proto::system_info::EventLogs::TYPE_APPLICATION);
    data.set_record_count(10);
    proto::system_info::SystemInfo info;
    fillEventLogs(data, &info);
    EXPECT_EQ(info.event_logs().event(3).level(), proto::system_info::EventLogs::Event::LEVEL_ERROR);
    EXPECT_EQ(info.event_logs().event(0).level(), proto::system_info::EventLogs::Event::LEVEL_INFORMATION);
}

TEST(SystemInfoCollectorsTest, ConnectionsAndShares)
{
    base::sys::FakeSysfsRoot root;
    ASSERT_TRUE(root.write("proc/net/tcp",
                           "  sl  local_address rem_address   st\n"
                           "   0: 00000000:0D3D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4242 1\n"));
    ASSERT_TRUE(root.write("proc/net/udp",
                           "  sl  local_address rem_address   st\n"
                           "   0: 0100007F:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 4343 2\n"));
    ASSERT_TRUE(root.write("etc/samba/smb.conf", "[C$]\npath = /\n[IPC$]\n[data]\npath=/srv\n"));

    proto::system_info::SystemInfo info;
    fillConnections(&info);
    ASSERT_EQ(info.connections().connection_size(), 2);
    const auto& tcp = info.connections().connection(0);
    EXPECT_EQ(tcp.protocol(), "TCP");
    EXPECT_EQ(tcp.local_address(), "0.0.0.0");
    EXPECT_EQ(tcp.local_port(), 3389u);
    EXPECT_EQ(tcp.remote_address(), "0.0.0.0");
    EXPECT_EQ(tcp.remote_port(), 0u);
    EXPECT_EQ(tcp.state(), "LISTENING");
    EXPECT_EQ(tcp.process_name(), "");
    const auto& udp = info.connections().connection(1);
    EXPECT_EQ(udp.protocol(), "UDP");
    EXPECT_EQ(udp.local_address(), "127.0.0.1");
    EXPECT_EQ(udp.local_port(), 53u);
    EXPECT_EQ(udp.state(), "");
    EXPECT_EQ(udp.remote_port(), 0u);

    fillNetworkShares(&info);
    ASSERT_EQ(info.network_shares().share_size(), 3);
    EXPECT_EQ(info.network_shares().share(1).type(), "IPC");
    EXPECT_EQ(info.network_shares().share(2).type(), "Disk");
    EXPECT_EQ(info.network_shares().share(2).max_uses(), 0xFFFFFFFFu);

    proto::system_info::SystemInfo none;
    fillOpenFiles(&none);
    EXPECT_FALSE(none.has_open_files());
}

TEST(SystemInfoCollectorsTest, MasksOfPrefixLengths)
{
    EXPECT_EQ(ipv4MaskOfPrefix(24), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(ipv4MaskOfPrefix(0), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(ipv4MaskOfPrefix(32), QStringLiteral("255.255.255.255"));
    EXPECT_EQ(ipv4MaskOfPrefix(33), QString());
}

TEST(SystemInfoDispatchTest, CategoriesAndFooters)
{
    proto::system_info::SystemInfoRequest request;
    proto::system_info::SystemInfo empty_category;
    fillSystemInfo(request, &empty_category);
    EXPECT_FALSE(empty_category.has_footer());
    EXPECT_TRUE(empty_category.has_computer());
    EXPECT_TRUE(empty_category.has_operating_system());
    EXPECT_TRUE(empty_category.has_processor());

    for (const char* odd : { "d9fe7ced-175c-4069-ab80-9b4f897eb376", "{D9FE7CED-175C-4069-AB80-9B4F897EB376}", "x" })
    {
        SCOPED_TRACE(odd);
        request.set_category(odd);
        proto::system_info::SystemInfo reply;
        fillSystemInfo(request, &reply);
        proto::system_info::SystemInfo expected;
        expected.mutable_footer()->set_category(odd);
        EXPECT_EQ(reply.SerializeAsString(), expected.SerializeAsString());
    }

    request.set_category(kSystemInfoEventLogs);
    proto::system_info::SystemInfo logs;
    fillSystemInfo(request, &logs);
    proto::system_info::SystemInfo footer_only;
    footer_only.mutable_footer()->set_category(kSystemInfoEventLogs);
    EXPECT_EQ(logs.SerializeAsString(), footer_only.SerializeAsString());

    request.set_category(kSystemInfoLicenses);
    proto::system_info::SystemInfo licenses;
    fillSystemInfo(request, &licenses);
    EXPECT_TRUE(licenses.has_licenses());
    EXPECT_FALSE(licenses.has_computer());
}

TEST(SystemInfoDrivesTest, FreeSpaceIsWhatAUserCanWrite)
{
    // A volume whose file system keeps blocks for root (ext4 keeps 5 % by default) tells the two
    // readings apart; the reserve dwarfs what other writers change between the two looks.
    int compared = 0;
    SystemInfo info;
    fillLogicalDrives(&info);
    for (const auto& drive : info.logical_drives().drive())
    {
        struct statvfs stats = {};
        if (::statvfs(drive.path().c_str(), &stats) != 0 || stats.f_bfree <= stats.f_bavail)
            continue;
        const double available = static_cast<double>(stats.f_bavail) * stats.f_frsize;
        const double reserve = static_cast<double>(stats.f_bfree - stats.f_bavail) * stats.f_frsize;
        if (reserve < 64.0 * 1024 * 1024)
            continue;
        SCOPED_TRACE(drive.path());
        EXPECT_LT(std::abs(static_cast<double>(drive.free_size()) - available), reserve / 2);
        ++compared;
    }
    if (compared == 0)
        GTEST_SKIP() << "No mounted file system keeps blocks for root here";
}

} // namespace
} // namespace host
