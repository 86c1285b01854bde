#include "base/win/registry_key.h"

#include "base/sys/boot_config.h"
#include "base/sys/process_info.h"
#include "base/sys/scoped_sys_root.h"
#include "base/win/safe_mode.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace base {
namespace {

using sys::Registry;
using sys::REGISTRY_ROOT_CURRENT_USER;
using sys::REGISTRY_ROOT_LOCAL_MACHINE;

const QString kUninstall = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");

class RegistryKeyTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }
    sys::ScopedSysRoot root_;
};

TEST_F(RegistryKeyTest, ValueReadingRules)
{
    const QString path = QStringLiteral("SOFTWARE\\Kelto\\Test");
    RegistryKey key;
    EXPECT_EQ(key.open(REGISTRY_ROOT_LOCAL_MACHINE, path, sys::REGISTRY_ACCESS_READ), 2u);
    ASSERT_EQ(key.create(REGISTRY_ROOT_LOCAL_MACHINE, path, sys::REGISTRY_ACCESS_WRITE), 0u);

    qputenv("KELTO_REGISTRY_TEST_DIR", "/opt/kelto");
    struct Case
    {
        const char* name;
        uint32_t type;
        QByteArray data;
        uint32_t string_error;
        QString string_value;
        uint32_t dword_error;
        uint32_t dword_value;
    } cases[] = {
        { "plain", sys::REGISTRY_TYPE_SZ, Registry::stringData("text"), 0, "text", 1012, 0 },
        { "expand", sys::REGISTRY_TYPE_EXPAND_SZ, Registry::stringData("%KELTO_REGISTRY_TEST_DIR%\\bin %NOPE%"),
          0, "/opt/kelto\\bin %NOPE%", 1012, 0 },
        { "max", sys::REGISTRY_TYPE_SZ, Registry::stringData(QString(1023, 'x')), 0, QString(1023, 'x'), 1012, 0 },
        { "too long", sys::REGISTRY_TYPE_SZ, Registry::stringData(QString(1024, 'x')), 234, QString(), 1012, 0 },
        { "multi", sys::REGISTRY_TYPE_MULTI_SZ, Registry::stringData("a"), 1012, QString(), 1012, 0 },
        { "dword", sys::REGISTRY_TYPE_DWORD, Registry::dwordData(0x01020304), 1012, QString(), 0, 0x01020304 },
        { "binary4", sys::REGISTRY_TYPE_BINARY, QByteArray("\x05\x00\x00\x00", 4), 1012, QString(), 0, 5 },
        { "binary3", sys::REGISTRY_TYPE_BINARY, QByteArray("\x05\x00\x00", 3), 1012, QString(), 1012, 0 },
        { "qword", sys::REGISTRY_TYPE_QWORD, QByteArray(8, '\x01'), 1012, QString(), 1012, 0 },
    };
    for (const Case& c : cases)
        ASSERT_EQ(Registry::setValue(REGISTRY_ROOT_LOCAL_MACHINE, path, 0, c.name, c.type, c.data), 0u);

    ASSERT_EQ(key.open(REGISTRY_ROOT_LOCAL_MACHINE, QStringLiteral("software\\KELTO\\test"),
                       sys::REGISTRY_ACCESS_READ), 0u);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QString text = QStringLiteral("unchanged");
        EXPECT_EQ(key.readValue(c.name, &text), c.string_error);
        EXPECT_EQ(text, c.string_error ? QStringLiteral("unchanged") : c.string_value);
        uint32_t number = 77;
        EXPECT_EQ(key.readValueDW(c.name, &number), c.dword_error);
        EXPECT_EQ(number, c.dword_error ? 77u : c.dword_value);
    }
    QString missing;
    EXPECT_EQ(key.readValue(QStringLiteral("missing"), &missing), 2u);
    qunsetenv("KELTO_REGISTRY_TEST_DIR");
}

TEST_F(RegistryKeyTest, SubKeyWalkAndViews)
{
    for (const char* name : { "first", "second", "third" })
    {
        ASSERT_EQ(Registry::createKey(REGISTRY_ROOT_CURRENT_USER, QStringLiteral("Software\\Walk\\") + name, 0), 0u);
    }
    QStringList names;
    for (RegistryKeyIterator it(REGISTRY_ROOT_CURRENT_USER, QStringLiteral("Software\\Walk"), sys::REGISTRY_ACCESS_READ);
         !it.isAtEnd(); it.advance())
    {
        names.append(it.name());
    }
    EXPECT_EQ(names, (QStringList{ "third", "second", "first" }));
    EXPECT_TRUE(RegistryKeyIterator(REGISTRY_ROOT_CURRENT_USER, QStringLiteral("Software\\Walk\\first"), 0).isAtEnd());
    EXPECT_TRUE(RegistryKeyIterator(REGISTRY_ROOT_CURRENT_USER, QStringLiteral("Software\\Nothing"), 0).isAtEnd());

    // The 32-bit view is a tree of its own.
    ASSERT_EQ(Registry::createKey(REGISTRY_ROOT_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Only32"),
                                  sys::REGISTRY_ACCESS_WOW64_32KEY), 0u);
    RegistryKey key;
    EXPECT_EQ(key.open(REGISTRY_ROOT_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Only32"), sys::REGISTRY_ACCESS_READ), 2u);
    EXPECT_EQ(key.open(REGISTRY_ROOT_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Only32"),
                       sys::REGISTRY_ACCESS_READ | sys::REGISTRY_ACCESS_WOW64_32KEY), 0u);
    EXPECT_EQ(key.access(), uint32_t(sys::REGISTRY_ACCESS_WOW64_32KEY));
}

TEST_F(RegistryKeyTest, OverlaysFromAFakeSystem)
{
    QTemporaryDir fake;
    ASSERT_TRUE(fake.isValid());
    ASSERT_TRUE(QDir().mkpath(fake.filePath("var/lib/dpkg/info")));
    ASSERT_TRUE(QDir().mkpath(fake.filePath("etc")));
    auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(fake.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write("etc/os-release", "NAME=Fake\nPRETTY_NAME=\"Fake Linux 1\"\n");
    write("var/lib/dpkg/status",
          "Package: alpha\nStatus: install ok installed\nVersion: 1.0\nMaintainer: A <a@example.org>\n"
          "Description: first\n more text\n\n"
          "Package: gone\nStatus: deinstall ok config-files\nVersion: 2.0\n\n"
          "Package: beta\nStatus: install ok installed\nArchitecture: amd64\nVersion: 3.1-2\n");
    write("var/lib/dpkg/info/alpha.list", "/usr/bin/alpha\n");
    QFile list(fake.filePath("var/lib/dpkg/info/alpha.list"));
    ASSERT_TRUE(list.open(QIODevice::ReadWrite));
    ASSERT_TRUE(list.setFileTime(QDateTime(QDate(2024, 3, 5), QTime(12, 0)), QFileDevice::FileModificationTime));
    list.close();
    qputenv("KELTO_SYSFS_ROOT", fake.path().toLocal8Bit());

    QStringList packages;
    for (RegistryKeyIterator it(REGISTRY_ROOT_LOCAL_MACHINE, kUninstall, sys::REGISTRY_ACCESS_READ); !it.isAtEnd();
         it.advance())
    {
        packages.append(it.name());
    }
    EXPECT_EQ(packages, (QStringList{ "beta", "alpha" }));

    RegistryKey key;
    ASSERT_EQ(key.open(REGISTRY_ROOT_LOCAL_MACHINE, kUninstall + QStringLiteral("\\alpha"), sys::REGISTRY_ACCESS_READ), 0u);
    struct Case { const char* name; const char* value; } values[] = {
        { "DisplayName", "alpha" }, { "DisplayVersion", "1.0" },
        { "Publisher", "A <a@example.org>" }, { "InstallDate", "20240305" },
    };
    for (const Case& c : values)
    {
        SCOPED_TRACE(c.name);
        QString value;
        EXPECT_EQ(key.readValue(c.name, &value), 0u);
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(key.open(REGISTRY_ROOT_LOCAL_MACHINE, kUninstall + QStringLiteral("\\gone"), 0), 2u);

    ASSERT_EQ(key.open(REGISTRY_ROOT_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                       sys::REGISTRY_ACCESS_READ), 0u);
    QString product;
    EXPECT_EQ(key.readValue(QStringLiteral("ProductName"), &product), 0u);
    EXPECT_EQ(product, "Fake Linux 1");

    // The overlays are read-only.
    EXPECT_EQ(key.writeValue(QStringLiteral("ProductName"), QStringLiteral("Other")), 5u);
    EXPECT_EQ(RegistryKey::deleteTree(REGISTRY_ROOT_LOCAL_MACHINE, kUninstall + QStringLiteral("\\alpha"), 0), 5u);
    qunsetenv("KELTO_SYSFS_ROOT");
}

TEST_F(RegistryKeyTest, PackagesFollowAStatusFileReplacedInPlace)
{
    QTemporaryDir fake;
    ASSERT_TRUE(fake.isValid());
    ASSERT_TRUE(QDir().mkpath(fake.filePath("var/lib/dpkg")));
    qputenv("KELTO_SYSFS_ROOT", fake.path().toLocal8Bit());
    const QString status = fake.filePath("var/lib/dpkg/status");
    const QDateTime stamp(QDate(2024, 3, 5), QTime(12, 0));
    // dpkg writes a new file and renames it over the old one; here the new one has the same size
    // and modification time, as an update within the same moment would.
    auto install = [&](const QByteArray& name) {
        const QString next = status + QStringLiteral("-new");
        QFile file(next);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Package: " + name + "\nStatus: install ok installed\nVersion: 1.0\n");
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
        file.close();
        ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(status).constData()), 0);
    };
    auto packages = []() {
        QStringList names;
        for (RegistryKeyIterator it(REGISTRY_ROOT_LOCAL_MACHINE, kUninstall, sys::REGISTRY_ACCESS_READ);
             !it.isAtEnd(); it.advance())
        {
            names.append(it.name());
        }
        return names;
    };

    install("alpha");
    EXPECT_EQ(packages(), QStringList{ "alpha" });
    install("bravo");
    EXPECT_EQ(packages(), QStringList{ "bravo" });
    RegistryKey key;
    EXPECT_EQ(key.open(REGISTRY_ROOT_LOCAL_MACHINE, kUninstall + QStringLiteral("\\alpha"), 0), 2u);
    EXPECT_EQ(key.open(REGISTRY_ROOT_LOCAL_MACHINE, kUninstall + QStringLiteral("\\bravo"), 0), 0u);

    // A status file that is gone lists nothing.
    ASSERT_TRUE(QFile::remove(status));
    EXPECT_TRUE(packages().isEmpty());
    qunsetenv("KELTO_SYSFS_ROOT");
}

TEST_F(RegistryKeyTest, InstalledPackagesOfThisMachine)
{
    if (!QFile::exists(QStringLiteral("/var/lib/dpkg/status")))
        GTEST_SKIP() << "no dpkg status file here";
    bool found_libc = false;
    int count = 0;
    for (RegistryKeyIterator it(REGISTRY_ROOT_LOCAL_MACHINE, kUninstall, sys::REGISTRY_ACCESS_READ); !it.isAtEnd();
         it.advance())
    {
        ++count;
        if (it.name() != QLatin1String("libc6"))
            continue;
        RegistryKey key;
        ASSERT_EQ(key.open(REGISTRY_ROOT_LOCAL_MACHINE, kUninstall + QLatin1Char('\\') + it.name(),
                           sys::REGISTRY_ACCESS_READ), 0u);
        QString version;
        EXPECT_EQ(key.readValue(QStringLiteral("DisplayVersion"), &version), 0u);
        EXPECT_FALSE(version.isEmpty());
        found_libc = true;
    }
    EXPECT_GT(count, 10);
    EXPECT_TRUE(found_libc);
}

TEST_F(RegistryKeyTest, SafeModeSwitches)
{
    const QString key_path = QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\kelto-service");
    EXPECT_TRUE(setSafeModeService(QStringLiteral("kelto-service"), false));
    ASSERT_TRUE(setSafeModeService(QStringLiteral("kelto-service"), true));
    RegistryKey key;
    ASSERT_EQ(key.open(REGISTRY_ROOT_LOCAL_MACHINE, key_path, sys::REGISTRY_ACCESS_READ), 0u);
    QString value;
    EXPECT_EQ(key.readValue(QString(), &value), 0u);
    EXPECT_EQ(value, "Service");
    EXPECT_TRUE(setSafeModeService(QStringLiteral("kelto-service"), false));
    EXPECT_EQ(key.open(REGISTRY_ROOT_LOCAL_MACHINE, key_path, sys::REGISTRY_ACCESS_READ), 2u);

}

// The switch runs as root in the service: whatever the environment names, no outside program
// makes the change, and the record changes all the same.
TEST_F(RegistryKeyTest, SafeModeIgnoresProgramsNamedByTheEnvironment)
{
    const QString bin = root_.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString marker = root_.filePath(QStringLiteral("planted-program-ran"));
    const QByteArray planted = "#!/bin/sh\ntouch '" + marker.toLocal8Bit() + "'\nexit 0\n";
    for (const char* name : { "kelto-sys", "bcdedit", "bcdedit.exe", "planted" })
    {
        QFile file(bin + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(planted);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", bin.toLocal8Bit() + ':' + old_path);
    qputenv("KELTO_BOOTCFG_TOOL", (bin + QStringLiteral("/planted")).toLocal8Bit());

    EXPECT_TRUE(setSafeMode(true));
    EXPECT_EQ(sys::BootConfig::value(QStringLiteral("safeboot")), "network");
    EXPECT_TRUE(setSafeMode(false));
    EXPECT_TRUE(sys::BootConfig::value(QStringLiteral("safeboot")).isEmpty());

    qputenv("PATH", old_path);
    qunsetenv("KELTO_BOOTCFG_TOOL");
    EXPECT_FALSE(QFile::exists(marker));

    // A record that cannot be written is reported as a failure.
    QFile::remove(sys::BootConfig::recordPath());
    ASSERT_TRUE(QDir().mkpath(sys::BootConfig::recordPath()));
    EXPECT_FALSE(setSafeMode(true));
    EXPECT_FALSE(setSafeMode(false));
}

} // namespace
} // namespace base
