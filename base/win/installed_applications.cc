#include "base/win/installed_applications.h"

#include "base/logging.h"
#include "base/sys/process_info.h"
#include "base/sys/registry.h"
#include "base/win/registry_key.h"
#include "base/win/windows_version.h"

namespace base {

namespace {

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr uint32_t kRead = sys::REGISTRY_ACCESS_READ;
// Product ids shorter than this hold no key.
constexpr qsizetype kMinProductIdSize = 77;
constexpr int kPidKeyLength = 25;

using License = proto::system_info::Licenses_License;
using Field = proto::system_info::Licenses_License_Field;

QString errorString(uint32_t code)
{
    return sys::errorText(code, nullptr);
}

void addUninstallEntry(RegistryRoot root, uint32_t view, const QString& sub_key,
                       proto::system_info::Applications* applications)
{
    RegistryKey key;
    const uint32_t error = key.open(root, QStringLiteral("%1\\%2").arg(QLatin1String(kUninstallKey), sub_key), kRead | view);
    if (error != 0)
    {
        LOG(ERROR) << "Unable to open registry key:" << errorString(error);
        return;
    }

    uint32_t system_component = 0;
    if (key.readValueDW(QStringLiteral("SystemComponent"), &system_component) == 0 && system_component == 1)
        return;
    QString text;
    if (key.readValue(QStringLiteral("ParentKeyName"), &text) == 0)
        return;
    QString name;
    if (key.readValue(QStringLiteral("DisplayName"), &name) != 0)
        return;

    proto::system_info::Applications_Application* item = applications->add_application();
    item->set_name(name.toStdString());
    if (key.readValue(QStringLiteral("DisplayVersion"), &text) == 0)
        item->set_version(text.toStdString());
    if (key.readValue(QStringLiteral("Publisher"), &text) == 0)
        item->set_publisher(text.toStdString());
    if (key.readValue(QStringLiteral("InstallDate"), &text) == 0)
        item->set_install_date(text.toStdString());
    if (key.readValue(QStringLiteral("InstallLocation"), &text) == 0)
        item->set_install_location(text.toStdString());
}

void addField(License* license, Field::Type type, const QString& value)
{
    Field* field = license->add_field();
    field->set_type(type);
    field->set_value(value.toStdString());
}

void addLicenseFromKey(proto::system_info::Licenses* message, const QString& product_name,
                       RegistryRoot root, const QString& path, uint32_t view)
{
    uint32_t type = 0;
    QByteArray product_id;
    if (sys::Registry::queryValue(root, path, kRead | view, QStringLiteral("DigitalProductId"), &type, &product_id) != 0 &&
        sys::Registry::queryValue(root, path, kRead | view, QStringLiteral("DPID"), &type, &product_id) != 0)
    {
        return;
    }

    License* license = message->add_license();
    license->set_product_name(product_name.toStdString());
    QString key_text;
    if (product_id.size() >= kMinProductIdSize)
        key_text = decodeProductKey(reinterpret_cast<uint8_t*>(product_id.data()), static_cast<size_t>(product_id.size()));
    addField(license, Field::TYPE_PRODUCT_KEY, key_text);

    RegistryKey key;
    if (key.open(root, path, kRead | view) != 0)
        return;
    QString text;
    if (key.readValue(QStringLiteral("ProductId"), &text) == 0)
        addField(license, Field::TYPE_PRODUCT_ID, text);
    if (key.readValue(QStringLiteral("RegisteredOrganization"), &text) == 0)
        addField(license, Field::TYPE_ORGANIZATION, text);
    if (key.readValue(QStringLiteral("RegisteredOwner"), &text) == 0)
        addField(license, Field::TYPE_OWNER, text);
}

QStringList subKeys(RegistryRoot root, const QString& path, uint32_t view)
{
    QStringList names;
    for (RegistryKeyIterator it(root, path, kRead | view); !it.isAtEnd(); it.advance())
        names.append(it.name());
    return names;
}

} // namespace

void collectInstalledApplications(proto::system_info::Applications* applications)
{
    struct Pass
    {
        RegistryRoot root;
        uint32_t view;
    };
    const Pass passes[] = {
        { sys::REGISTRY_ROOT_LOCAL_MACHINE, 0 },
        { sys::REGISTRY_ROOT_CURRENT_USER, 0 },
        { sys::REGISTRY_ROOT_LOCAL_MACHINE, sys::REGISTRY_ACCESS_WOW64_32KEY },
        { sys::REGISTRY_ROOT_CURRENT_USER, sys::REGISTRY_ACCESS_WOW64_32KEY },
    };
    for (const Pass& pass : passes)
    {
        for (const QString& name : subKeys(pass.root, QLatin1String(kUninstallKey), pass.view))
            addUninstallEntry(pass.root, pass.view, name, applications);
    }
}

// static
void LicenseCollector::addMicrosoftLicenses(proto::system_info::Licenses* message, uint32_t view)
{
    const QString windows_key = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    RegistryKey key;
    if (key.open(sys::REGISTRY_ROOT_LOCAL_MACHINE, windows_key, kRead | view) == 0)
    {
        // The installed system's own name: the version value is fixed at the newest, where the
        // Windows 11 edition name would stand, but that name would be invented here.
        QString product_name;
        key.readValue(QStringLiteral("ProductName"), &product_name);
        if (!product_name.isEmpty())
            addLicenseFromKey(message, product_name, sys::REGISTRY_ROOT_LOCAL_MACHINE, windows_key, view);
    }

    const char* const bases[] = { "SOFTWARE\\Microsoft\\Microsoft SQL Server", "SOFTWARE\\Microsoft\\MSDN",
                                  "SOFTWARE\\Microsoft\\Office" };
    for (const char* base_key : bases)
    {
        for (const QString& version : subKeys(sys::REGISTRY_ROOT_LOCAL_MACHINE, QLatin1String(base_key), view))
        {
            const QString registration = QStringLiteral("%1\\%2\\Registration").arg(QLatin1String(base_key), version);
            for (const QString& code : subKeys(sys::REGISTRY_ROOT_LOCAL_MACHINE, registration, view))
            {
                RegistryKey uninstall;
                if (uninstall.open(sys::REGISTRY_ROOT_LOCAL_MACHINE,
                                   QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%1").arg(code),
                                   kRead | view) != 0)
                {
                    continue;
                }
                QString display_name;
                if (uninstall.readValue(QStringLiteral("DisplayName"), &display_name) != 0)
                    continue;
                addLicenseFromKey(message, display_name, sys::REGISTRY_ROOT_LOCAL_MACHINE,
                                  QStringLiteral("%1\\%2").arg(registration, code), view);
            }
        }
    }
}

// static
void LicenseCollector::addVisualStudioLicenses(proto::system_info::Licenses* message, uint32_t view)
{
    const QString base_key = QStringLiteral("SOFTWARE\\Microsoft\\VisualStudio");
    for (const QString& version : subKeys(sys::REGISTRY_ROOT_LOCAL_MACHINE, base_key, view))
    {
        const QString registration = QStringLiteral("%1\\%2\\Registration").arg(base_key, version);
        for (const QString& code : subKeys(sys::REGISTRY_ROOT_LOCAL_MACHINE, registration, view))
        {
            RegistryKey key;
            if (key.open(sys::REGISTRY_ROOT_LOCAL_MACHINE, QStringLiteral("%1\\%2").arg(registration, code), kRead | view) != 0)
                continue;
            QString pid_key;
            if (key.readValue(QStringLiteral("PIDKEY"), &pid_key) != 0 || pid_key.size() != kPidKeyLength)
                continue;
            for (int index : { 5, 11, 17, 23 })
                pid_key.insert(index, QLatin1Char('-'));
            License* license = message->add_license();
            license->set_product_name("Microsoft Visual Studio");
            addField(license, Field::TYPE_PRODUCT_KEY, pid_key);
            QString user_name;
            if (key.readValue(QStringLiteral("UserName"), &user_name) == 0)
                addField(license, Field::TYPE_OWNER, user_name);
        }
    }
}

// static
void LicenseCollector::addVmwareLicenses(proto::system_info::Licenses* message, uint32_t view)
{
    const QString base_key = QStringLiteral("Software\\VMware, Inc.");
    for (const QString& product : subKeys(sys::REGISTRY_ROOT_LOCAL_MACHINE, base_key, view))
    {
        const QString product_key = QStringLiteral("%1\\%2").arg(base_key, product);
        for (const QString& name : subKeys(sys::REGISTRY_ROOT_LOCAL_MACHINE, product_key, view))
        {
            if (!name.startsWith(QLatin1String("License.ws"), Qt::CaseSensitive))
                continue;
            RegistryKey key;
            if (key.open(sys::REGISTRY_ROOT_LOCAL_MACHINE, QStringLiteral("%1\\%2").arg(product_key, name), kRead | view) != 0)
                continue;
            QString product_id;
            QString serial;
            if (key.readValue(QStringLiteral("ProductID"), &product_id) != 0 ||
                key.readValue(QStringLiteral("Serial"), &serial) != 0)
            {
                continue;
            }
            License* license = message->add_license();
            license->set_product_name(product_id.toStdString());
            addField(license, Field::TYPE_PRODUCT_KEY, serial);
            QString text;
            if (key.readValue(QStringLiteral("LicenseVersion"), &text) == 0)
                addField(license, Field::TYPE_LICENSE_VERSION, text);
            if (key.readValue(QStringLiteral("LicenseType"), &text) == 0)
                addField(license, Field::TYPE_LICENSE_TYPE, text);
        }
    }
}

} // namespace base
