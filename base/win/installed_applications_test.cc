#include "base/win/installed_applications.h"

#include "base/sys/fake_sysfs_root.h"
#include "base/sys/registry.h"
#include "base/sys/scoped_sys_root.h"
#include "base/win/registry_key.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

namespace base {
namespace {

constexpr uint32_t kWrite = sys::REGISTRY_ACCESS_WRITE;

void writeKey(sys::RegistryRoot root, const QString& path, const QList<QPair<QString, QString>>& values,
              uint32_t view = 0)
{
    RegistryKey key;
    ASSERT_EQ(key.create(root, path, kWrite | view), 0u) << path.toStdString();
    for (const auto& [name, value] : values)
        ASSERT_EQ(key.writeValue(name, value), 0u);
}

TEST(InstalledApplicationsTest, DpkgPackagesAndUninstallEntries)
{
    sys::ScopedSysRoot sys_root;
    sys::FakeSysfsRoot root;
    ASSERT_TRUE(root.write("var/lib/dpkg/status",
                           "Package: zlib1g\n"
                           "Status: install ok installed\n"
                           "Maintainer: Mark Brown <broonie@debian.org>\n"
                           "Architecture: amd64\n"
                           "Version: 1:1.2.13.dfsg-1\n"
                           "Description: compression library\n"
                           " continued description line\n"
                           "\n"
                           "Package: removed-tool\n"
                           "Status: deinstall ok config-files\n"
                           "Version: 2.0\n"
                           "\n"
                           "Package: bash\n"
                           "Status: install ok installed\n"
                           "Version: 5.2.15-2+b2\n"));
    ASSERT_TRUE(root.write("var/lib/dpkg/info/zlib1g:amd64.list", "/usr/lib\n"));
    QFile list(root.path() + "/var/lib/dpkg/info/zlib1g:amd64.list");
    ASSERT_TRUE(list.open(QIODevice::ReadWrite));
    ASSERT_TRUE(list.setFileTime(QDateTime(QDate(2023, 4, 5), QTime(12, 0)), QFileDevice::FileModificationTime));
    list.close();

    const QString uninstall = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
    writeKey(sys::REGISTRY_ROOT_CURRENT_USER, uninstall + "UserApp",
             { { "DisplayName", "User App" }, { "DisplayVersion", "3.1" }, { "InstallLocation", "/home/a/app" } });
    writeKey(sys::REGISTRY_ROOT_CURRENT_USER, uninstall + "Update", { { "DisplayName", "Update" }, { "ParentKeyName", "UserApp" } });
    writeKey(sys::REGISTRY_ROOT_CURRENT_USER, uninstall + "Nameless", { { "Publisher", "Nobody" } });
    {
        RegistryKey key;
        ASSERT_EQ(key.create(sys::REGISTRY_ROOT_CURRENT_USER, uninstall + "Hidden", kWrite), 0u);
        ASSERT_EQ(key.writeValue("DisplayName", "Hidden"), 0u);
        ASSERT_EQ(key.writeValueDW("SystemComponent", 1), 0u);
    }
    writeKey(sys::REGISTRY_ROOT_LOCAL_MACHINE, uninstall + "Old32", { { "DisplayName", "Old 32-bit" } },
             sys::REGISTRY_ACCESS_WOW64_32KEY);

    proto::system_info::Applications applications;
    collectInstalledApplications(&applications);
    std::map<std::string, proto::system_info::Applications_Application> by_name;
    for (const auto& application : applications.application())
        by_name[application.name()] = application;

    ASSERT_EQ(by_name.size(), 4u);
    EXPECT_EQ(applications.application_size(), 4);
    EXPECT_EQ(by_name["zlib1g"].version(), "1:1.2.13.dfsg-1");
    EXPECT_EQ(by_name["zlib1g"].publisher(), "Mark Brown <broonie@debian.org>");
    EXPECT_EQ(by_name["zlib1g"].install_date(), "20230405");
    EXPECT_EQ(by_name["bash"].install_date(), "");
    EXPECT_EQ(by_name["User App"].version(), "3.1");
    EXPECT_EQ(by_name["User App"].install_location(), "/home/a/app");
    EXPECT_EQ(by_name.count("Old 32-bit"), 1u);
    EXPECT_EQ(by_name.count("removed-tool"), 0u);
    EXPECT_EQ(by_name.count("Hidden"), 0u);
    EXPECT_EQ(by_name.count("Update"), 0u);
}

TEST(InstalledApplicationsTest, LicencesOfVisualStudioAndVmware)
{
    sys::ScopedSysRoot sys_root;
    sys::FakeSysfsRoot root;
    const QString vs = QStringLiteral("SOFTWARE\\Microsoft\\VisualStudio\\9.0\\Registration\\");
    writeKey(sys::REGISTRY_ROOT_LOCAL_MACHINE, vs + "A", { { "PIDKEY", "ABCDEFGHIJKLMNOPQRSTUVWXY" }, { "UserName", "Ann" } });
    writeKey(sys::REGISTRY_ROOT_LOCAL_MACHINE, vs + "B", { { "PIDKEY", "ABCDEFGHIJKLMNOPQRSTUVWX" } });
    writeKey(sys::REGISTRY_ROOT_LOCAL_MACHINE, vs + "C", { { "PIDKEY", "ABCDEFGHIJKLMNOPQRSTUVWXYZ" } });
    const QString vm = QStringLiteral("Software\\VMware, Inc.\\Workstation\\");
    writeKey(sys::REGISTRY_ROOT_LOCAL_MACHINE, vm + "License.ws.17.0", { { "ProductID", "VMware Workstation" }, { "Serial", "S-1" }, { "LicenseType", "Site" } });
    writeKey(sys::REGISTRY_ROOT_LOCAL_MACHINE, vm + "license.ws.lower", { { "ProductID", "Lower" }, { "Serial", "S-2" } });
    writeKey(sys::REGISTRY_ROOT_LOCAL_MACHINE, vm + "License.ws.noserial", { { "ProductID", "No serial" } });

    proto::system_info::Licenses licenses;
    LicenseCollector::addMicrosoftLicenses(&licenses, 0);
    LicenseCollector::addVisualStudioLicenses(&licenses, 0);
    LicenseCollector::addVmwareLicenses(&licenses, 0);

    using Field = proto::system_info::Licenses_License_Field;
    ASSERT_EQ(licenses.license_size(), 2);
    const auto& studio = licenses.license(0);
    EXPECT_EQ(studio.product_name(), "Microsoft Visual Studio");
    ASSERT_EQ(studio.field_size(), 2);
    EXPECT_EQ(studio.field(0).type(), Field::TYPE_PRODUCT_KEY);
    EXPECT_EQ(studio.field(0).value(), "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY");
    EXPECT_EQ(studio.field(1).type(), Field::TYPE_OWNER);
    EXPECT_EQ(studio.field(1).value(), "Ann");
    const auto& vmware = licenses.license(1);
    EXPECT_EQ(vmware.product_name(), "VMware Workstation");
    ASSERT_EQ(vmware.field_size(), 2);
    EXPECT_EQ(vmware.field(0).value(), "S-1");
    EXPECT_EQ(vmware.field(1).type(), Field::TYPE_LICENSE_TYPE);

    // The 32-bit view holds none of them.
    proto::system_info::Licenses none;
    LicenseCollector::addVisualStudioLicenses(&none, sys::REGISTRY_ACCESS_WOW64_32KEY);
    EXPECT_EQ(none.license_size(), 0);
}

} // namespace
} // namespace base
