#include "base/win/windows_version.h"

#include "base/logging.h"
#include "base/sys/host_info.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace base {

namespace {

OSInfo::Architecture architectureFromMachine(const QString& machine)
{
    if (machine == QLatin1String("x86_64") || machine == QLatin1String("amd64"))
        return OSInfo::ARCH_AMD64;
    if (machine == QLatin1String("i386") || machine == QLatin1String("i486") ||
        machine == QLatin1String("i586") || machine == QLatin1String("i686"))
        return OSInfo::ARCH_X86;
    if (machine == QLatin1String("ia64"))
        return OSInfo::ARCH_IA64;
    if (machine.startsWith(QLatin1String("armv")) || machine == QLatin1String("arm"))
        return OSInfo::ARCH_ARM;
    // aarch64 included: the processor-architecture numbers have no 64-bit ARM value here.
    return OSInfo::ARCH_OTHER;
}

} // namespace

OSInfo::OSInfo()
{
    const sys::KernelRelease release = sys::kernelRelease();
    version_number_.major = release.major;
    version_number_.minor = release.minor;
    version_number_.build = release.build;
    architecture_ = architectureFromMachine(sys::machineType());
    processors_ = sys::logicalProcessorCount();
    allocation_granularity_ = sys::pageSize();
    wow64_status_ = WOW64_DISABLED;
    edition_ = EDITION_HOME;
    version_ = VERSION_WIN11;
}

// static
const OSInfo& OSInfo::instance()
{
    static const OSInfo info;
    return info;
}

// static
int32_t OSInfo::versionFromNumbers(int32_t major, int32_t minor, int32_t build)
{
    if (major == 11)
        return 21;
    if (major == 10)
    {
        struct Step { int32_t first_build; int32_t value; };
        static constexpr Step kSteps[] = {
            { 22000, 21 }, { 20348, 20 }, { 19044, 19 }, { 19043, 18 }, { 19042, 17 },
            { 19041, 16 }, { 18363, 15 }, { 18362, 14 }, { 17763, 13 }, { 17134, 12 },
            { 16299, 11 }, { 15063, 10 }, { 14393, 9 }, { 10586, 8 },
        };
        for (const Step& step : kSteps)
        {
            if (build >= step.first_build)
                return step.value;
        }
        return 7;
    }
    if (major >= 7)
        return 22;
    if (major == 6)
    {
        switch (minor)
        {
            case 0: return 3;
            case 1: return 4;
            case 2: return 5;
            default: return 6;
        }
    }
    if (major == 5)
    {
        if (minor == 1)
            return 1;
        if (minor >= 2)
            return 2;
    }
    return 0;
}

// static
OSInfo::Edition OSInfo::editionFromProduct(int32_t major, int32_t minor, uint32_t product_type,
                                           uint32_t suite_mask, Architecture architecture)
{
    if (major == 6 || major == 10)
    {
        switch (product_type)
        {
            case 1: case 48:
                return EDITION_PRO;
            case 4: case 6: case 16: case 27: case 70: case 72: case 84: case 125: case 126:
            case 129: case 130:
                return EDITION_ENTERPRISE;
            case 7: case 8: case 9: case 10: case 12: case 13: case 14: case 15: case 17:
            case 18: case 25:
                return EDITION_SERVER;
            case 121: case 122:
                return EDITION_EDUCATION;
            case 164: case 165:
                return EDITION_EDUCATION_PRO;
            default:
                return EDITION_HOME;
        }
    }
    if (major == 5 && minor == 1)
        return (suite_mask & 0x0200) ? EDITION_HOME : EDITION_PRO;
    if (major == 5 && minor == 2)
    {
        if (product_type == 1 && architecture == ARCH_AMD64)
            return EDITION_PRO;
        if (suite_mask & 0x8000)
            return EDITION_HOME;
        return EDITION_SERVER;
    }
    return EDITION_HOME;
}

// static
QString OSInfo::architectureName(Architecture architecture)
{
    switch (architecture)
    {
        case ARCH_X86: return QStringLiteral("X86");
        case ARCH_AMD64: return QStringLiteral("AMD64");
        case ARCH_IA64: return QStringLiteral("IA64");
        case ARCH_ARM: return QStringLiteral("ARM");
        default: return QString();
    }
}

// static
QString OSInfo::kernel32BaseVersion()
{
    static const QString version = sys::kernelRelease().text;
    return version;
}

QString windows11Name(OSInfo::Edition edition)
{
    switch (edition)
    {
        case OSInfo::EDITION_HOME: return QStringLiteral("Windows 11 Home");
        case OSInfo::EDITION_PRO: return QStringLiteral("Windows 11 Pro");
        case OSInfo::EDITION_SERVER: return QStringLiteral("Windows 11 Server");
        case OSInfo::EDITION_ENTERPRISE: return QStringLiteral("Windows 11 Enterprise");
        case OSInfo::EDITION_EDUCATION: return QStringLiteral("Windows 11 Education");
        case OSInfo::EDITION_EDUCATION_PRO: return QStringLiteral("Windows 11 Education Pro");
    }
    return QStringLiteral("Windows 11");
}

QString operatingSystemName()
{
    // The installed system names itself; the edition-derived names describe only Windows.
    QString name = sys::osReleaseValue(QStringLiteral("PRETTY_NAME"));
    if (name.isEmpty())
        name = sys::osReleaseValue(QStringLiteral("NAME"));
    if (name.isEmpty())
        LOG(ERROR) << "Unable to read the operating system name from os-release";
    return name;
}

QString computerName()
{
    const QString name = sys::hostName();
    if (name.isEmpty())
        LOG(ERROR) << "GetComputerNameW failed:" << lastSystemErrorString();
    return name;
}

QString windowsProductKey()
{
    return QString();
}

std::string decodeProductKeyUtf8(uint8_t* data, size_t length)
{
    return decodeProductKey(data, length).toStdString();
}

QString decodeProductKey(uint8_t* data, size_t length)
{
    constexpr size_t kMinLength = 76;
    constexpr size_t kKeyStart = 52;
    constexpr size_t kKeyEnd = 66;
    static const char kDigits[] = "BCDFGHJKMPQRTVWXY2346789";

    if (!data || length <= kMinLength)
        return QString();

    const bool flag = (data[kKeyEnd] & 0x08) != 0;
    data[kKeyEnd] &= static_cast<uint8_t>(~0x08);

    QString text;
    for (int i = 0; i < 25; ++i)
    {
        uint32_t remainder = 0;
        for (size_t j = kKeyEnd + 1; j-- > kKeyStart;)
        {
            remainder = remainder * 256 + data[j];
            data[j] = static_cast<uint8_t>(remainder / 24);
            remainder %= 24;
        }
        text.prepend(QLatin1Char(kDigits[remainder]));
    }

    if (flag)
    {
        text.remove(0, 1);
        text.insert(5, QLatin1Char('N'));
    }

    for (int index : { 5, 11, 17, 23 })
        text.insert(index, QLatin1Char('-'));
    return text;
}

QByteArray smbiosTable()
{
    QByteArray data = sys::rawSmbiosData();
    if (data.isEmpty())
    {
        const QString table = sys::sysfsRoot() + QStringLiteral("/sys/firmware/dmi/tables/DMI");
        LOG(ERROR) << "GetSystemFirmwareTable failed:" << table
                   << (!QFileInfo::exists(table) ? "does not exist (no SMBIOS tables on this machine)"
                       : !QFileInfo(table).isReadable() ? "cannot be read (root only)"
                                                        : "holds no usable table");
    }
    return data;
}

SmbiosTable::SmbiosTable(const QByteArray& raw)
{
    if (raw.isEmpty() || static_cast<size_t>(raw.size()) > kBufferSize)
        return;
    std::memcpy(buffer_.data(), raw.constData(), static_cast<size_t>(raw.size()));

    const uint32_t length = static_cast<uint32_t>(buffer_[4]) |
                            (static_cast<uint32_t>(buffer_[5]) << 8) |
                            (static_cast<uint32_t>(buffer_[6]) << 16) |
                            (static_cast<uint32_t>(buffer_[7]) << 24);
    if (length > kMaxTableLength)
        return;

    start_ = buffer_.data() + kHeaderSize;
    end_ = start_ + length;
    current_ = start_;
}

bool SmbiosTable::isAtEnd() const
{
    return !current_ || end_ - current_ <= 4;
}

size_t SmbiosTable::currentAvailable() const
{
    return current_ ? static_cast<size_t>(end_ - current_) : 0;
}

SmbiosTable::Header SmbiosTable::currentHeader() const
{
    Header header{};
    if (isAtEnd())
        return header;
    header.type = current_[0];
    header.length = current_[1];
    header.handle = static_cast<uint16_t>(current_[2] | (current_[3] << 8));
    return header;
}

void SmbiosTable::advance()
{
    if (isAtEnd())
        return;

    const uint8_t length = current_[1];
    if (length < 4 || current_[0] == 127)
    {
        current_ = end_;
        return;
    }

    const uint8_t* pos = current_ + length;
    if (pos >= end_)
    {
        current_ = end_;
        return;
    }
    while (pos + 1 < end_ && !(pos[0] == 0 && pos[1] == 0))
        ++pos;

    current_ = (end_ - pos > 2) ? pos + 2 : end_;
}

QString SmbiosTable::string(const uint8_t* structure, uint8_t number) const
{
    if (number == 0 || !structure || !start_ || structure < start_ || structure + 2 > end_)
        return QString();

    const uint8_t* pos = structure + structure[1];
    if (pos >= end_)
        return QString();

    for (uint8_t i = 1; i < number; ++i)
    {
        if (*pos == 0)
            break;
        while (pos < end_ && *pos != 0)
            ++pos;
        if (pos + 1 >= end_)
            return QString();
        ++pos;
    }

    const uint8_t* text_end = pos;
    while (text_end < end_ && *text_end != 0)
        ++text_end;
    return QString::fromLatin1(reinterpret_cast<const char*>(pos), text_end - pos).trimmed();
}

QString processorVendorFromText(const QString& vendor)
{
    struct Entry { const char* text; const char* name; };
    static constexpr Entry kVendors[] = {
        { "GenuineIntel", "Intel Corporation" },
        { "AuthenticAMD", "Advanced Micro Devices, Inc." },
        { "AMDisbetter!", "Advanced Micro Devices, Inc." },
        { "CentaurHauls", "Centaur" },
        { "CyrixInstead", "Cyrix" },
        { "TransmetaCPU", "Transmeta" },
        { "GenuineTMx86", "Transmeta" },
        { "Geode by NSC", "National Semiconductor" },
        { "NexGenDriven", "NexGen" },
        { "RiseRiseRise", "Rise" },
        { "SiS SiS SiS", "SiS" },
        { "UMC UMC UMC", "UMC" },
        { "VIA VIA VIA", "VIA" },
        { "Vortex86 SoC", "Vortex" },
        { "KVMKVMKVMKVM", "KVM" },
        { "Microsoft Hv", "Microsoft Hyper-V or Windows Virtual PC" },
        { "VMwareVMware", "VMware" },
        { "XenVMMXenVMM", "Xen HVM" },
    };

    const QString trimmed = vendor.trimmed();
    for (const Entry& entry : kVendors)
    {
        if (trimmed == QLatin1String(entry.text))
            return QString::fromLatin1(entry.name);
    }
    return trimmed;
}

QString processorVendor()
{
    uint32_t eax, ebx, ecx, edx;
    if (!sys::cpuid(0, &eax, &ebx, &ecx, &edx))
        return QString();

    char text[12];
    std::memcpy(text, &ebx, 4);
    std::memcpy(text + 4, &edx, 4);
    std::memcpy(text + 8, &ecx, 4);
    return processorVendorFromText(QString::fromLatin1(text, sizeof(text)));
}

QString cleanProcessorName(QString brand)
{
    for (const char* noise : { "(TM)", "(tm)", "(R)", "CPU", "Quad-Core Processor",
                               "Six-Core Processor", "Eight-Core Processor" })
    {
        brand.remove(QLatin1String(noise), Qt::CaseSensitive);
    }
    return brand.trimmed();
}

QString processorName()
{
    uint32_t highest, ebx, ecx, edx;
    if (!sys::cpuid(0x80000000, &highest, &ebx, &ecx, &edx) || highest < 0x80000002)
        return QString();

    char brand[48] = {};
    const uint32_t last = std::min<uint32_t>(0x80000004, highest);
    for (uint32_t leaf = 0x80000002; leaf <= last; ++leaf)
    {
        uint32_t regs[4];
        sys::cpuid(leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
        std::memcpy(brand + (leaf - 0x80000002) * 16, regs, sizeof(regs));
    }
    return cleanProcessorName(QString::fromLatin1(brand, qstrnlen(brand, sizeof(brand))));
}

int32_t countProcessorRelationships(int32_t relationship)
{
    if (relationship != sys::CPU_TOPOLOGY_UNIT_CORE &&
        relationship != sys::CPU_TOPOLOGY_UNIT_PACKAGE)
    {
        LOG(ERROR) << "Unexpected return value";
        return 0;
    }
    const int32_t count =
        sys::countCpuTopology(static_cast<sys::CpuTopologyUnit>(relationship));
    if (count == 0)
        LOG(ERROR) << "GetLogicalProcessorInformation failed:" << "no CPU topology in"
                   << sys::sysfsRoot() + QStringLiteral("/sys/devices/system/cpu");
    return count;
}

// static
std::unique_ptr<FileVersionInfo> FileVersionInfo::create(const QString& /* file_path */)
{
    return nullptr;
}

} // namespace base
