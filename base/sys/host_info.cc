#include "base/sys/host_info.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>

#include <cpuid.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

namespace base::sys {

namespace {

QByteArray readSmallFile(const QString& path, qint64 max_size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(max_size);
}

QString unquote(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2)
    {
        const QChar first = value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
        {
            value = value.mid(1, value.size() - 2);
            if (first == QLatin1Char('"'))
            {
                QString out;
                out.reserve(value.size());
                for (qsizetype i = 0; i < value.size(); ++i)
                {
                    if (value[i] == QLatin1Char('\\') && i + 1 < value.size())
                        ++i;
                    out += value[i];
                }
                value = out;
            }
        }
    }
    return value;
}

} // namespace

KernelRelease kernelRelease()
{
    KernelRelease result;
    struct utsname name;
    if (uname(&name) != 0)
        return result;

    result.text = QString::fromLocal8Bit(name.release);
    // "6.1.0-18-amd64": the numbers end at the first character that is neither digit nor dot.
    QString numbers;
    for (QChar ch : result.text)
    {
        if (!ch.isDigit() && ch != QLatin1Char('.'))
            break;
        numbers += ch;
    }
    const QStringList parts = numbers.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    int32_t* fields[] = { &result.major, &result.minor, &result.build };
    for (int i = 0; i < 3 && i < parts.size(); ++i)
    {
        bool ok = false;
        const int value = parts[i].toInt(&ok);
        if (ok)
            *fields[i] = value;
    }
    return result;
}

QString machineType()
{
    struct utsname name;
    if (uname(&name) != 0)
        return {};
    return QString::fromLocal8Bit(name.machine);
}

QString hostName()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof(buffer) - 1) != 0)
        return {};
    return QString::fromLocal8Bit(buffer);
}

QString sysfsRoot()
{
    QString root = qEnvironmentVariable("KELTO_SYSFS_ROOT");
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root;
}

QString parseOsReleaseValue(const QByteArray& text, const QString& key)
{
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (const QString& raw : lines)
    {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || line.left(equals) != key)
            continue;
        return unquote(line.mid(equals + 1));
    }
    return {};
}

QString osReleaseValue(const QString& key)
{
    const QString root = sysfsRoot();
    // os-release files are a few hundred bytes; 64 KB is ample and bounds a hostile file.
    QByteArray text = readSmallFile(root + QStringLiteral("/etc/os-release"), 64 * 1024);
    if (text.isEmpty())
        text = readSmallFile(root + QStringLiteral("/usr/lib/os-release"), 64 * 1024);
    return parseOsReleaseValue(text, key);
}

int32_t logicalProcessorCount()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int32_t>(count) : 1;
}

int32_t pageSize()
{
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<int32_t>(size) : 4096;
}

bool cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx)
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(leaf, &a, &b, &c, &d))
    {
        *eax = *ebx = *ecx = *edx = 0;
        return false;
    }
    *eax = a;
    *ebx = b;
    *ecx = c;
    *edx = d;
    return true;
#else
    *eax = *ebx = *ecx = *edx = 0;
    return false;
#endif
}

int32_t countCpuTopology(CpuTopologyUnit unit)
{
    const QString cpu_dir = sysfsRoot() + QStringLiteral("/sys/devices/system/cpu");
    const QStringList cpus = QDir(cpu_dir).entryList({ QStringLiteral("cpu[0-9]*") }, QDir::Dirs);

    QSet<QString> seen;
    for (const QString& cpu : cpus)
    {
        const QString topology = cpu_dir + QLatin1Char('/') + cpu + QStringLiteral("/topology/");
        const QByteArray package =
            readSmallFile(topology + QStringLiteral("physical_package_id"), 64).trimmed();
        if (package.isEmpty())
            continue;
        if (unit == CPU_TOPOLOGY_UNIT_PACKAGE)
        {
            seen.insert(QString::fromLatin1(package));
            continue;
        }
        const QByteArray core = readSmallFile(topology + QStringLiteral("core_id"), 64).trimmed();
        if (core.isEmpty())
            continue;
        seen.insert(QString::fromLatin1(package) + QLatin1Char(':') + QString::fromLatin1(core));
    }
    return static_cast<int32_t>(seen.size());
}

QByteArray rawSmbiosData()
{
    const QString dir = sysfsRoot() + QStringLiteral("/sys/firmware/dmi/tables/");
    const QByteArray entry = readSmallFile(dir + QStringLiteral("smbios_entry_point"), 64);
    // The firmware-table form holds at most 64000 bytes of structures.
    const QByteArray table = readSmallFile(dir + QStringLiteral("DMI"), 64000 + 1);
    if (entry.size() < 9 || table.isEmpty() || table.size() > 64000)
        return {};

    uint8_t major = 0;
    uint8_t minor = 0;
    if (entry.startsWith("_SM3_"))
    {
        major = static_cast<uint8_t>(entry[7]);
        minor = static_cast<uint8_t>(entry[8]);
    }
    else if (entry.startsWith("_SM_"))
    {
        major = static_cast<uint8_t>(entry[6]);
        minor = static_cast<uint8_t>(entry[7]);
    }
    else
    {
        return {};
    }

    const uint32_t length = static_cast<uint32_t>(table.size());
    QByteArray result;
    result.reserve(8 + table.size());
    result.append(char(0));
    result.append(static_cast<char>(major));
    result.append(static_cast<char>(minor));
    result.append(char(0));
    for (int shift = 0; shift < 32; shift += 8)
        result.append(static_cast<char>((length >> shift) & 0xFF));
    result.append(table);
    return result;
}

} // namespace base::sys
