// Facts about the machine the process runs on, read from the kernel and from the files that
// describe the installed system: kernel version, machine type, host name, /etc/os-release,
// processor topology, CPUID and the raw firmware tables. Used by the OS-information helpers of
// base/win. Readers of /sys and /etc take a root prefix (KELTO_SYSFS_ROOT, default "/") so tests
// can point them at fake trees. Every function is reentrant.

#ifndef BASE_SYS_HOST_INFO_H
#define BASE_SYS_HOST_INFO_H

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace base::sys {

struct KernelRelease
{
    int32_t major = 0;
    int32_t minor = 0;
    int32_t build = 0;  // The patch level, the third number of the release.
    QString text;       // The whole release text, for example "6.1.0-18-amd64".
};

// uname(): the running kernel's release. Numbers that cannot be parsed stay 0.
KernelRelease kernelRelease();

// uname(): the machine type, for example "x86_64" or "aarch64".
QString machineType();

// The host's full name (gethostname). Empty on failure.
QString hostName();

// The prefix below which /sys and /etc are read: KELTO_SYSFS_ROOT, else "" (the real root).
QString sysfsRoot();

// One value of an os-release file (<sysfsRoot>/etc/os-release, falling back to
// <sysfsRoot>/usr/lib/os-release), unquoted. Empty when the file or the key is missing.
QString osReleaseValue(const QString& key);

// Parses the text of an os-release file and returns the unquoted value of |key|.
QString parseOsReleaseValue(const QByteArray& text, const QString& key);

int32_t logicalProcessorCount();
int32_t pageSize();

// Executes CPUID for |leaf| (sub-leaf 0). False when the processor has no such leaf.
bool cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);

enum CpuTopologyUnit
{
    CPU_TOPOLOGY_UNIT_CORE = 0,
    CPU_TOPOLOGY_UNIT_PACKAGE = 3,
};

// Number of distinct processor packages, or of distinct (package, core) pairs, under
// <sysfsRoot>/sys/devices/system/cpu/cpu*/topology. 0 when nothing can be read.
int32_t countCpuTopology(CpuTopologyUnit unit);

// The raw SMBIOS data in the firmware-table layout: an 8-byte header (method 0, major, minor,
// revision 0, table length as little-endian 32 bits) followed by the structure table, from
// <sysfsRoot>/sys/firmware/dmi/tables. Empty when the tables cannot be read (they are readable
// only by root).
QByteArray rawSmbiosData();

} // namespace base::sys

#endif // BASE_SYS_HOST_INFO_H
