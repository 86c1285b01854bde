#include "base/win/windows_version.h"

#include "base/sys/host_info.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace base {
namespace {

TEST(OSInfoTest, VersionValueTable)
{
    struct Case { int major, minor, build, expected; } cases[] = {
        { 11, 0, 0, 21 },     { 10, 0, 22631, 21 }, { 10, 0, 22000, 21 }, { 10, 0, 21999, 20 },
        { 10, 0, 20348, 20 }, { 10, 0, 20347, 19 }, { 10, 0, 19045, 19 }, { 10, 0, 19043, 18 },
        { 10, 0, 19042, 17 }, { 10, 0, 19041, 16 }, { 10, 0, 19040, 15 }, { 10, 0, 18362, 14 },
        { 10, 0, 17763, 13 }, { 10, 0, 17134, 12 }, { 10, 0, 16299, 11 }, { 10, 0, 15063, 10 },
        { 10, 0, 14393, 9 },  { 10, 0, 10586, 8 },  { 10, 0, 10240, 7 },  { 12, 0, 0, 22 },
        { 7, 0, 0, 22 },      { 6, 0, 6000, 3 },    { 6, 1, 7601, 4 },     { 6, 2, 9200, 5 },
        { 6, 3, 9600, 6 },    { 5, 1, 2600, 1 },    { 5, 2, 3790, 2 },     { 5, 0, 2195, 0 },
        { 4, 0, 0, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << "." << c.build);
        EXPECT_EQ(OSInfo::versionFromNumbers(c.major, c.minor, c.build), c.expected);
    }
}

TEST(OSInfoTest, EditionRules)
{
    struct Case { int major, minor; uint32_t product, suite; OSInfo::Architecture arch;
                  OSInfo::Edition expected; } cases[] = {
        { 10, 0, 48, 0, OSInfo::ARCH_AMD64, OSInfo::EDITION_PRO },
        { 10, 0, 4, 0, OSInfo::ARCH_AMD64, OSInfo::EDITION_ENTERPRISE },
        { 10, 0, 7, 0, OSInfo::ARCH_AMD64, OSInfo::EDITION_SERVER },
        { 10, 0, 121, 0, OSInfo::ARCH_AMD64, OSInfo::EDITION_EDUCATION },
        { 10, 0, 164, 0, OSInfo::ARCH_AMD64, OSInfo::EDITION_EDUCATION_PRO },
        { 6, 1, 101, 0, OSInfo::ARCH_AMD64, OSInfo::EDITION_HOME },
        { 5, 1, 0, 0x0200, OSInfo::ARCH_X86, OSInfo::EDITION_HOME },
        { 5, 1, 0, 0, OSInfo::ARCH_X86, OSInfo::EDITION_PRO },
        { 5, 2, 1, 0, OSInfo::ARCH_AMD64, OSInfo::EDITION_PRO },
        { 5, 2, 1, 0x8000, OSInfo::ARCH_X86, OSInfo::EDITION_HOME },
        { 5, 2, 3, 0, OSInfo::ARCH_X86, OSInfo::EDITION_SERVER },
        { 4, 0, 1, 0, OSInfo::ARCH_X86, OSInfo::EDITION_HOME },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " type " << c.product);
        EXPECT_EQ(OSInfo::editionFromProduct(c.major, c.minor, c.product, c.suite, c.arch),
                  c.expected);
    }
    EXPECT_EQ(windows11Name(OSInfo::EDITION_PRO), "Windows 11 Pro");
}

TEST(OSInfoTest, ThisMachine)
{
    const OSInfo& info = OSInfo::instance();
    EXPECT_EQ(&info, &OSInfo::instance());
    // This host takes the newest code paths.
    EXPECT_GT(info.version(), 20);
    EXPECT_GE(info.versionNumber().major, 2);
    EXPECT_GE(info.processors(), 1);
    EXPECT_GE(info.allocationGranularity(), 4096);
    EXPECT_EQ(info.wow64Status(), OSInfo::WOW64_DISABLED);
    if (QSysInfo::currentCpuArchitecture() == QLatin1String("x86_64"))
    {
        EXPECT_EQ(info.architecture(), OSInfo::ARCH_AMD64);
        EXPECT_EQ(info.architectureName(), "AMD64");
        EXPECT_FALSE(processorVendor().isEmpty());
    }
    EXPECT_EQ(OSInfo::architectureName(OSInfo::ARCH_OTHER), QString());
    EXPECT_EQ(OSInfo::kernel32BaseVersion(), QSysInfo::kernelVersion());

    EXPECT_EQ(computerName(), QSysInfo::machineHostName());
    EXPECT_FALSE(computerName().isEmpty());
    if (QFile::exists(QStringLiteral("/etc/os-release")))
    {
        EXPECT_EQ(operatingSystemName(), QSysInfo::prettyProductName());
    }
    EXPECT_TRUE(windowsProductKey().isEmpty());
    EXPECT_EQ(FileVersionInfo::create(QStringLiteral("/bin/sh")), nullptr);
}

TEST(OSInfoTest, OsReleaseParsing)
{
    const QByteArray text = "# comment\nNAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (\\\"x\\\")\"\n"
                            "ID='debian'\nVERSION_ID=\n";
    EXPECT_EQ(sys::parseOsReleaseValue(text, "PRETTY_NAME"), "Debian GNU/Linux 12 (\"x\")");
    EXPECT_EQ(sys::parseOsReleaseValue(text, "NAME"), "Debian");
    EXPECT_EQ(sys::parseOsReleaseValue(text, "ID"), "debian");
    EXPECT_EQ(sys::parseOsReleaseValue(text, "VERSION_ID"), "");
    EXPECT_EQ(sys::parseOsReleaseValue(text, "MISSING"), "");
}

TEST(OSInfoTest, ProductKeyDecoding)
{
    // 76 bytes are too short to hold a key.
    std::vector<uint8_t> short_data(76, 0xAB);
    EXPECT_TRUE(decodeProductKey(short_data.data(), short_data.size()).isEmpty());

    std::vector<uint8_t> zero(77, 0);
    EXPECT_EQ(decodeProductKey(zero.data(), zero.size()), "BBBBB-BBBBB-BBBBB-BBBBB-BBBBB");

    // The number 24 * 1 + 23: the last two characters are "C" (1) and "9" (23).
    std::vector<uint8_t> small(80, 0);
    small[52] = 47;
    EXPECT_EQ(decodeProductKey(small.data(), small.size()), "BBBBB-BBBBB-BBBBB-BBBBB-BBBC9");
    EXPECT_EQ(small[52], 0) << "the number is divided down in place";

    // The format flag is cleared before decoding and puts an "N" into the first group.
    std::vector<uint8_t> flagged(80, 0);
    flagged[66] = 0x08;
    EXPECT_EQ(decodeProductKeyUtf8(flagged.data(), flagged.size()),
              "BBBBB-NBBBB-BBBBB-BBBBB-BBBBB");
    EXPECT_EQ(flagged[66], 0);
}

QByteArray smbiosData(const QByteArray& table)
{
    QByteArray data("\x00\x03\x04\x00", 4);
    const uint32_t length = static_cast<uint32_t>(table.size());
    for (int shift = 0; shift < 32; shift += 8)
        data.append(static_cast<char>((length >> shift) & 0xFF));
    return data + table;
}

TEST(SmbiosTableTest, WalksStructuresAndStrings)
{
    // Type 0 (BIOS) with two strings, type 1 with no strings, then the end-of-table marker.
    QByteArray table;
    table += QByteArray("\x00\x05\x01\x00\x02", 5) + QByteArray("  Vendor \0Second\0\0", 18);
    table += QByteArray("\x01\x04\x02\x00", 4) + QByteArray("\0\0", 2);
    table += QByteArray("\x7F\x04\x03\x00", 4) + QByteArray("\0\0", 2);
    table += QByteArray("\x02\x04\x04\x00", 4) + QByteArray("\0\0", 2);

    SmbiosTable smbios(smbiosData(table));
    EXPECT_EQ(smbios.majorVersion(), 3);
    EXPECT_EQ(smbios.minorVersion(), 4);

    std::vector<int> types;
    for (; !smbios.isAtEnd(); smbios.advance())
    {
        types.push_back(smbios.currentHeader().type);
        if (types.size() == 1)
        {
            EXPECT_EQ(smbios.string(smbios.current(), 0), "");
            EXPECT_EQ(smbios.string(smbios.current(), 1), "Vendor");
            EXPECT_EQ(smbios.string(smbios.current(), 2), "Second");
            EXPECT_EQ(smbios.string(smbios.current(), 3), "");
        }
        ASSERT_LT(types.size(), 10u);
    }
    EXPECT_EQ(types, (std::vector<int>{ 0, 1, 127 }));
}

TEST(SmbiosTableTest, RejectsBadSizes)
{
    struct Case { const char* name; QByteArray raw; } cases[] = {
        { "empty", QByteArray() },
        { "too large", QByteArray(64009, '\0') },
        { "table length above 64000", smbiosData(QByteArray()).replace(4, 4, "\x01\xFA\x00\x00") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SmbiosTable table(c.raw);
        EXPECT_TRUE(table.isAtEnd());
        EXPECT_EQ(table.current(), nullptr);
    }

    // A string lookup never runs past a truncated table.
    SmbiosTable truncated(smbiosData(QByteArray("\x00\x05\x01\x00\x09" "ABCDEFGH", 13)));
    ASSERT_FALSE(truncated.isAtEnd());
    EXPECT_EQ(truncated.string(truncated.current(), 1), "ABCDEFGH");
    EXPECT_EQ(truncated.string(truncated.current(), 4), "");
    truncated.advance();
    EXPECT_TRUE(truncated.isAtEnd());
}

TEST(ProcessorTest, VendorAndBrandTexts)
{
    struct Case { const char* raw; const char* expected; } vendors[] = {
        { "GenuineIntel", "Intel Corporation" },
        { "AMDisbetter!", "Advanced Micro Devices, Inc." },
        { "SiS SiS SiS ", "SiS" },
        { "Microsoft Hv", "Microsoft Hyper-V or Windows Virtual PC" },
        { "  Unknown1234", "Unknown1234" },
    };
    for (const Case& c : vendors)
    {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(processorVendorFromText(QString::fromLatin1(c.raw)), c.expected);
    }

    struct Case2 { const char* raw; const char* expected; } brands[] = {
        { "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "Intel Core i7-8700  @ 3.20GHz" },
        { "  AMD Ryzen 5 3600 Six-Core Processor   ", "AMD Ryzen 5 3600" },
        { "Genuine(tm) Thing", "Genuine Thing" },
    };
    for (const Case2& c : brands)
    {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(cleanProcessorName(QString::fromLatin1(c.raw)), c.expected);
    }
}

TEST(ProcessorTest, TopologyFromFakeTree)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Cpu { int package, core; } cpus[] = { { 0, 0 }, { 0, 0 }, { 0, 1 }, { 1, 0 } };
    for (int i = 0; i < 4; ++i)
    {
        const QString topology = dir.path() + QStringLiteral("/sys/devices/system/cpu/cpu%1/topology").arg(i);
        ASSERT_TRUE(QDir().mkpath(topology));
        QFile package(topology + "/physical_package_id");
        ASSERT_TRUE(package.open(QIODevice::WriteOnly));
        package.write(QByteArray::number(cpus[i].package) + "\n");
        QFile core(topology + "/core_id");
        ASSERT_TRUE(core.open(QIODevice::WriteOnly));
        core.write(QByteArray::number(cpus[i].core) + "\n");
    }

    qputenv("KELTO_SYSFS_ROOT", dir.path().toLocal8Bit());
    const int packages = countProcessorRelationships(3);
    const int cores = countProcessorRelationships(0);
    const QByteArray smbios = smbiosTable();
    qunsetenv("KELTO_SYSFS_ROOT");

    EXPECT_EQ(packages, 2);
    EXPECT_EQ(cores, 3);
    EXPECT_TRUE(smbios.isEmpty());
    EXPECT_EQ(countProcessorRelationships(7), 0);
}

} // namespace
} // namespace base
