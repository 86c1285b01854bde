// The Summary category: computer, operating system, processor, firmware (SMBIOS) and volumes.

#include "base/logging.h"
#include "base/sys/host_info.h"
#include "base/win/windows_version.h"
#include "host/system_info/system_info_collectors.h"

#include <QFileInfo>
#include <QHostInfo>
#include <QStorageInfo>

#include <ctime>
#include <memory>

namespace host {

namespace {

const char* const kMemoryTypes[] = {
    nullptr, "Other", "Unknown", "DRAM", "EDRAM", "VRAM", "SRAM", "RAM", "ROM", "Flash", "EEPROM",
    "FEPROM", "EPROM", "CDRAM", "3DRAM", "SDRAM", "SGRAM", "RDRAM", "DDR", "DDR2", "DDR2 FB-DIMM",
    "Reserved", "Reserved", "Reserved", "DDR3", "FBD2", "DDR4", "LPDDR", "LPDDR2", "LPDDR3",
    "LPDDR4", "Logical non-volatile device", "HBM (High Bandwidth Memory)",
    "HBM2 (High Bandwidth Memory Generation 2)", "DDR5", "LPDDR5",
    "HBM3 (High Bandwidth Memory Generation 3)",
};

const char* const kFormFactors[] = {
    nullptr, "Other", "Unknown", "SIMM", "SIP", "Chip", "DIP", "ZIP", "Proprietary Card", "DIMM",
    "TSOP", "Row Of Chips", "RIMM", "SODIMM", "SRIMM", "FB-DIMM",
};

template <size_t N>
std::string nameOf(const char* const (&names)[N], uint8_t value)
{
    return value < N && names[value] ? names[value] : std::string();
}

// One structure of the table with every read bounded by its formatted length and the data.
class Structure
{
public:
    Structure(const base::SmbiosTable& table)
        : table_(table),
          data_(table.current()),
          length_(std::min<size_t>(table.currentHeader().length, table.currentAvailable()))
    {
    }

    uint8_t type() const { return data_[0]; }
    uint8_t declaredLength() const { return data_[1]; }
    uint8_t byteAt(size_t offset) const { return offset < length_ ? data_[offset] : 0; }
    uint16_t wordAt(size_t offset) const
    {
        return static_cast<uint16_t>(byteAt(offset) | (byteAt(offset + 1) << 8));
    }
    uint32_t dwordAt(size_t offset) const
    {
        return static_cast<uint32_t>(wordAt(offset)) | (static_cast<uint32_t>(wordAt(offset + 2)) << 16);
    }
    std::string string(size_t offset) const
    {
        if (offset >= length_)
            return std::string();
        return table_.string(data_, data_[offset]).toStdString();
    }

private:
    const base::SmbiosTable& table_;
    const uint8_t* data_;
    size_t length_;
};

// Walks the structures of |raw| and calls |visit| with each until the end of the table.
template <typename Visit>
void walkSmbios(const QByteArray& raw, Visit visit)
{
    auto table = std::make_unique<base::SmbiosTable>(raw);
    for (; !table->isAtEnd(); table->advance())
    {
        const base::SmbiosTable::Header header = table->currentHeader();
        if (header.length < 4 || header.type == 127)
            break;
        visit(Structure(*table));
    }
}

} // namespace

void fillComputer(SystemInfo* info)
{
    proto::system_info::Computer* computer = info->mutable_computer();
    computer->set_name(base::computerName().toStdString());
    computer->set_domain(QHostInfo::localDomainName().toStdString());
    // Windows workgroups have no Linux counterpart: empty.
    timespec boot{};
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) == 0)
        computer->set_uptime(static_cast<uint64_t>(boot.tv_sec));
    else
        LOG(ERROR) << "QueryPerformanceCounter failed:" << "clock_gettime(CLOCK_BOOTTIME):" << base::lastSystemErrorString();
}

void fillOperatingSystem(SystemInfo* info)
{
    proto::system_info::OperatingSystem* os = info->mutable_operating_system();
    os->set_name(base::operatingSystemName().toStdString());
    os->set_version(base::OSInfo::kernel32BaseVersion().toStdString());
    // The machine's own name for its architecture ("x86_64", "aarch64").
    os->set_arch(base::sys::machineType().toStdString());
    os->set_key(base::windowsProductKey().toStdString());
    // The system was installed when its root file system was made.
    const QDateTime born = QFileInfo(QStringLiteral("/")).birthTime();
    os->set_install_date(born.isValid() ? born.toSecsSinceEpoch() : 0);
}

void fillProcessor(SystemInfo* info)
{
    proto::system_info::Processor* processor = info->mutable_processor();
    processor->set_vendor(base::processorVendor().toStdString());
    processor->set_model(base::processorName().toStdString());
    processor->set_packages(static_cast<uint32_t>(std::max(0, base::countProcessorRelationships(3))));
    processor->set_cores(static_cast<uint32_t>(std::max(0, base::countProcessorRelationships(0))));
    processor->set_threads(static_cast<uint32_t>(std::max(0, base::OSInfo::instance().processors())));
}

void fillBios(const QByteArray& raw, SystemInfo* info)
{
    walkSmbios(raw, [info](const Structure& s) {
        if (s.type() != 0)
            return;
        proto::system_info::Bios* bios = info->mutable_bios();
        bios->set_vendor(s.string(4));
        bios->set_version(s.string(5));
        bios->set_date(s.string(8));
    });
}

void fillMotherboard(const QByteArray& raw, SystemInfo* info)
{
    walkSmbios(raw, [info](const Structure& s) {
        if (s.type() != 2 || s.declaredLength() <= 7)
            return;
        proto::system_info::Motherboard* board = info->mutable_motherboard();
        board->set_manufacturer(s.string(4));
        board->set_model(s.string(5));
    });
}

void fillMemory(const QByteArray& raw, SystemInfo* info)
{
    walkSmbios(raw, [info](const Structure& s) {
        if (s.type() != 17 || s.declaredLength() <= 20)
            return;
        const uint8_t length = s.declaredLength();
        const uint16_t size_field = s.wordAt(12);
        uint64_t size = 0;
        if (length >= 32 && size_field == 0x7FFF)
            size = static_cast<uint64_t>(s.dwordAt(28) & 0x7FFFFFFF) * 1048576;
        else if (size_field == 0xFFFF)
            size = 0;
        else if (size_field & 0x8000)
            size = static_cast<uint64_t>(size_field & 0x7FFF) * 1024;
        else
            size = static_cast<uint64_t>(size_field) * 1048576;

        proto::system_info::Memory_Module* module = info->mutable_memory()->add_module();
        module->set_present(size != 0);
        module->set_location(s.string(16));
        if (size == 0)
            return;

        if (length > 26)
        {
            const std::string manufacturer = s.string(23);
            if (manufacturer != "0000")
                module->set_manufacturer(manufacturer);
            const std::string part_number = s.string(26);
            if (part_number != "[Empty]")
                module->set_part_number(part_number);
        }
        module->set_size(size);
        module->set_type(nameOf(kMemoryTypes, s.byteAt(18)));
        module->set_form_factor(nameOf(kFormFactors, s.byteAt(14)));
        if (length > 22)
            module->set_speed(s.wordAt(21));
    });
}

void fillLogicalDrives(SystemInfo* info)
{
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
    {
        proto::system_info::LogicalDrives_Drive* drive = info->mutable_logical_drives()->add_drive();
        drive->set_path(volume.rootPath().toStdString());
        drive->set_file_system(volume.fileSystemType().toStdString());
        drive->set_total_size(static_cast<uint64_t>(std::max<qint64>(0, volume.bytesTotal())));
        // What a user can still write: the blocks a file system keeps for root do not count.
        drive->set_free_size(static_cast<uint64_t>(std::max<qint64>(0, volume.bytesAvailable())));
    }
}

} // namespace host
