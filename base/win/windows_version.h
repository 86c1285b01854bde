// What the foundation knows about the machine it runs on: the process-wide OSInfo record, the
// operating system's display name, the computer name, product-key decoding, the SMBIOS table
// and its walker, the processor's maker and model, and core/package counts. The key exchange
// sends operatingSystemName() and computerName(); the system-information provider and the
// version-gated code of capture and client read the rest. All functions are reentrant; OSInfo
// is built once per process on first use and never changes.

#ifndef BASE_WIN_WINDOWS_VERSION_H
#define BASE_WIN_WINDOWS_VERSION_H

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace base {

class OSInfo
{
public:
    // Version values computed by versionFromNumbers(); callers compare with these numbers.
    static constexpr int32_t VERSION_PRE_XP = 0;
    static constexpr int32_t VERSION_XP = 1;
    static constexpr int32_t VERSION_SERVER_2003 = 2;
    static constexpr int32_t VERSION_VISTA = 3;
    static constexpr int32_t VERSION_WIN7 = 4;
    static constexpr int32_t VERSION_WIN8 = 5;
    static constexpr int32_t VERSION_WIN8_1 = 6;
    static constexpr int32_t VERSION_WIN10 = 7;
    static constexpr int32_t VERSION_SERVER_2022 = 20;
    static constexpr int32_t VERSION_WIN11 = 21;
    static constexpr int32_t VERSION_WIN_LAST = 22;

    enum Architecture
    {
        ARCH_X86 = 0,
        ARCH_AMD64 = 1,
        ARCH_IA64 = 2,
        ARCH_ARM = 3,
        ARCH_OTHER = 4,
    };

    enum Wow64Status
    {
        WOW64_DISABLED = 0,
        WOW64_ENABLED = 1,
        WOW64_UNKNOWN = 2,
    };

    enum Edition
    {
        EDITION_HOME = 0,
        EDITION_PRO = 1,
        EDITION_SERVER = 2,
        EDITION_ENTERPRISE = 3,
        EDITION_EDUCATION = 4,
        EDITION_EDUCATION_PRO = 5,
    };

    struct VersionNumbers
    {
        int32_t major = 0;
        int32_t minor = 0;
        int32_t build = 0;
    };

    static const OSInfo& instance();

    // The version value of a Windows version triple.
    static int32_t versionFromNumbers(int32_t major, int32_t minor, int32_t build);

    // The edition for a version triple, product type, suite mask and architecture.
    static Edition editionFromProduct(int32_t major, int32_t minor, uint32_t product_type,
                                      uint32_t suite_mask, Architecture architecture);

    // "X86", "AMD64", "IA64", "ARM"; empty for ARCH_OTHER.
    static QString architectureName(Architecture architecture);
    QString architectureName() const { return architectureName(architecture_); }

    // The version of the system's kernel, dotted. On Linux the kernel release.
    static QString kernel32BaseVersion();

    // The version value. This host runs the newest code paths everywhere, so it reads as the
    // newest Windows version rather than anything derived from the kernel's numbers.
    int32_t version() const { return version_; }
    const VersionNumbers& versionNumber() const { return version_number_; }
    int32_t ubr() const { return ubr_; }
    int32_t servicePackMajor() const { return service_pack_major_; }
    int32_t servicePackMinor() const { return service_pack_minor_; }
    const QString& servicePack() const { return service_pack_; }
    Architecture architecture() const { return architecture_; }
    int32_t processors() const { return processors_; }
    int32_t allocationGranularity() const { return allocation_granularity_; }
    Wow64Status wow64Status() const { return wow64_status_; }
    Edition edition() const { return edition_; }

private:
    OSInfo();

    int32_t version_ = VERSION_PRE_XP;
    VersionNumbers version_number_;
    int32_t ubr_ = 0;
    int32_t service_pack_major_ = 0;
    int32_t service_pack_minor_ = 0;
    QString service_pack_;
    Architecture architecture_ = ARCH_OTHER;
    int32_t processors_ = 0;
    int32_t allocation_granularity_ = 0;
    Wow64Status wow64_status_ = WOW64_DISABLED;
    Edition edition_ = EDITION_HOME;

    Q_DISABLE_COPY_MOVE(OSInfo)
};

// The operating system's display name (PRETTY_NAME of os-release on Linux); empty on failure.
QString operatingSystemName();

// The name of a Windows 11 edition, used when the version value is above 20.
QString windows11Name(OSInfo::Edition edition);

// The computer's host name, in full; empty (with a log line) on failure.
QString computerName();

// The installed system's product key; there is none on Linux, so empty.
QString windowsProductKey();

// Decodes a product-id value. |data| is changed in place (callers pass a copy).
QString decodeProductKey(uint8_t* data, size_t length);
std::string decodeProductKeyUtf8(uint8_t* data, size_t length);

// The raw SMBIOS data with its 8-byte header; empty (with a log line) when unreadable.
QByteArray smbiosTable();

// A walk over the structures of raw SMBIOS data. The table owns a copy of the data; positions
// never leave the table area.
class SmbiosTable
{
public:
    static constexpr size_t kBufferSize = 64008;
    static constexpr size_t kHeaderSize = 8;
    static constexpr uint32_t kMaxTableLength = 64000;

    struct Header
    {
        uint8_t type;
        uint8_t length;
        uint16_t handle;
    };

    explicit SmbiosTable(const QByteArray& raw);

    uint8_t majorVersion() const { return buffer_[1]; }
    uint8_t minorVersion() const { return buffer_[2]; }

    bool isAtEnd() const;
    void advance();

    // The current structure's header; only valid when !isAtEnd().
    Header currentHeader() const;
    // Start of the current structure; null when the table is empty.
    const uint8_t* current() const { return current_; }
    // Bytes from the current structure to the end of the table.
    size_t currentAvailable() const;

    // String |number| (1-based) of the structure at |structure|; empty for 0 or when absent.
    QString string(const uint8_t* structure, uint8_t number) const;

private:
    std::array<uint8_t, kBufferSize> buffer_{};
    const uint8_t* start_ = nullptr;
    const uint8_t* end_ = nullptr;
    const uint8_t* current_ = nullptr;
};

// The processor's maker from CPUID leaf 0, mapped to a company name.
QString processorVendor();
// Maps a CPUID vendor text (untrimmed) to the maker's name.
QString processorVendorFromText(const QString& vendor);

// The processor's brand text from the extended CPUID leaves, cleaned up.
QString processorName();
// Cleans a raw brand text the way processorName() does.
QString cleanProcessorName(QString brand);

// Number of processor packages (relationship 3) or cores (relationship 0); 0 on failure.
int32_t countProcessorRelationships(int32_t relationship);

// A file's version resource. Linux executables carry none, so create() gives null.
class FileVersionInfo
{
public:
    static std::unique_ptr<FileVersionInfo> create(const QString& file_path);

private:
    FileVersionInfo() = default;
};

} // namespace base

#endif // BASE_WIN_WINDOWS_VERSION_H
