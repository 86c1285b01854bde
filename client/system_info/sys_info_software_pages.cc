#include "client/system_info/sys_info_software_pages.h"

#include "client/byte_units.h"
#include "client/system_info/sys_info_categories.h"

#include <QCoreApplication>
#include <QTreeWidget>

namespace client {

namespace {

void setColumnWidths(QTreeWidget* tree, std::initializer_list<int> widths)
{
    int column = 0;
    for (const int width : widths)
        tree->setColumnWidth(column++, width);
}

// Drivers and services share the status and start-type values; the texts are translated in
// the page's own context.
QString statusText(const char* context, int status)
{
    const char* text = "Unknown";
    switch (status)
    {
        case 1: text = QT_TRANSLATE_NOOP("client::SysInfoWidgetServices", "Continue Pending"); break;
        case 2: text = QT_TRANSLATE_NOOP("client::SysInfoWidgetServices", "Pause Pending"); break;
        case 3: text = QT_TRANSLATE_NOOP("client::SysInfoWidgetServices", "Paused"); break;
        case 4: text = QT_TRANSLATE_NOOP("client::SysInfoWidgetServices", "Running"); break;
        case 5: text = QT_TRANSLATE_NOOP("client::SysInfoWidgetServices", "Start Pending"); break;
        case 6: text = QT_TRANSLATE_NOOP("client::SysInfoWidgetServices", "Stop Pending"); break;
        case 7: text = QT_TRANSLATE_NOOP("client::SysInfoWidgetServices", "Stopped"); break;
        default: break;
    }
    return QCoreApplication::translate(context, text);
}

QString startupTypeText(const char* context, int startup_type)
{
    const char* text = "Unknown";
    switch (startup_type)
    {
        case 1: text = QT_TRANSLATE_NOOP("client::SysInfoWidgetServices", "Auto Start"); break;
        case 2: text = QT_TRANSLATE_NOOP("client::SysInfoWidgetServices", "Demand Start"); break;
        case 3: text = QT_TRANSLATE_NOOP("client::SysInfoWidgetServices", "Disabled"); break;
        case 4: text = QT_TRANSLATE_NOOP("client::SysInfoWidgetServices", "Boot Start"); break;
        case 5: text = QT_TRANSLATE_NOOP("client::SysInfoWidgetServices", "System Start"); break;
        default: break;
    }
    return QCoreApplication::translate(context, text);
}

// A row of the process list that keeps its process, so that the numeric columns sort by
// number.
class ProcessTreeItem final : public QTreeWidgetItem
{
public:
    explicit ProcessTreeItem(const proto::system_info::Processes::Process& process)
        : process_(process)
    {
        // Nothing else.
    }

    bool operator<(const QTreeWidgetItem& other) const final
    {
        const QTreeWidget* tree = treeWidget();
        const int column = tree ? tree->sortColumn() : 0;
        const proto::system_info::Processes::Process& theirs =
            static_cast<const ProcessTreeItem&>(other).process_;

        switch (column)
        {
            case 1:
                return process_.pid() < theirs.pid();
            case 2:
                return process_.cpu() < theirs.cpu();
            case 3:
                return process_.memory() < theirs.memory();
            case 4:
                return process_.sid() < theirs.sid();
            default:
                return QTreeWidgetItem::operator<(other);
        }
    }

private:
    const proto::system_info::Processes::Process process_;
};

} // namespace

//--------------------------------------------------------------------------------------------------
// Applications
//--------------------------------------------------------------------------------------------------

SysInfoWidgetApplications::SysInfoWidgetApplications(QWidget* parent)
    : SysInfoTreePage("SysInfoApplications", Wiring::WEB_SEARCH, parent, 0, "action_search_in_google")
{
    setFlatList({ "Name", "Version", "Publisher", "Install Date", "Install Location" });
}

SysInfoWidgetApplications::~SysInfoWidgetApplications() = default;

QByteArray SysInfoWidgetApplications::category() const
{
    return QByteArray(kSystemInfoApplications);
}

void SysInfoWidgetApplications::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_applications())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    const QIcon icon(QStringLiteral(":/img/software.svg"));
    for (const proto::system_info::Applications::Application& application :
         system_info.applications().application())
    {
        QTreeWidgetItem* item = new QTreeWidgetItem();
        item->setIcon(0, icon);
        item->setText(0, QString::fromStdString(application.name()));
        item->setText(1, QString::fromStdString(application.version()));
        item->setText(2, QString::fromStdString(application.publisher()));
        item->setText(3, QString::fromStdString(application.install_date()));
        item->setText(4, QString::fromStdString(application.install_location()));
        tree_->addTopLevelItem(item);
    }

    setColumnWidths(tree_, { 250, 100, 170, 80, 100 });
}

//--------------------------------------------------------------------------------------------------
// Drivers
//--------------------------------------------------------------------------------------------------

SysInfoWidgetDrivers::SysInfoWidgetDrivers(QWidget* parent)
    : SysInfoTreePage("SysInfoDrivers", Wiring::HOVERED_COLUMN, parent)
{
    setFlatList({ "Display Name", "Name", "Description", "Status", "Startup Type", "Executable File" });
}

SysInfoWidgetDrivers::~SysInfoWidgetDrivers() = default;

QByteArray SysInfoWidgetDrivers::category() const
{
    return QByteArray(kSystemInfoDrivers);
}

void SysInfoWidgetDrivers::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_drivers())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    const QIcon icon(QStringLiteral(":/img/network-card.svg"));
    for (const proto::system_info::Drivers::Driver& driver : system_info.drivers().driver())
    {
        QTreeWidgetItem* item = new QTreeWidgetItem();
        item->setIcon(0, icon);
        item->setText(0, QString::fromStdString(driver.display_name()));
        item->setText(1, QString::fromStdString(driver.name()));
        item->setText(2, QString::fromStdString(driver.description()));
        item->setText(3, statusText(metaObject()->className(), driver.status()));
        item->setText(4, startupTypeText(metaObject()->className(), driver.startup_type()));
        item->setText(5, QString::fromStdString(driver.binary_path()));
        tree_->addTopLevelItem(item);
    }

    setColumnWidths(tree_, { 200, 100, 200, 70, 100, 200 });
}

//--------------------------------------------------------------------------------------------------
// Services
//--------------------------------------------------------------------------------------------------

SysInfoWidgetServices::SysInfoWidgetServices(QWidget* parent)
    : SysInfoTreePage("SysInfoServices", Wiring::HOVERED_COLUMN, parent)
{
    setFlatList({ "Display Name", "Name", "Description", "Status", "Startup Type", "Account",
                  "Executable File" });
}

SysInfoWidgetServices::~SysInfoWidgetServices() = default;

QByteArray SysInfoWidgetServices::category() const
{
    return QByteArray(kSystemInfoServices);
}

void SysInfoWidgetServices::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_services())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    const QIcon icon(QStringLiteral(":/img/gear.svg"));
    for (const proto::system_info::Services::Service& service : system_info.services().service())
    {
        QTreeWidgetItem* item = new QTreeWidgetItem();
        item->setIcon(0, icon);
        item->setText(0, QString::fromStdString(service.display_name()));
        item->setText(1, QString::fromStdString(service.name()));
        item->setText(2, QString::fromStdString(service.description()));
        item->setText(3, statusText(metaObject()->className(), service.status()));
        item->setText(4, startupTypeText(metaObject()->className(), service.startup_type()));
        item->setText(5, QString::fromStdString(service.start_name()));
        item->setText(6, QString::fromStdString(service.binary_path()));
        tree_->addTopLevelItem(item);
    }

    setColumnWidths(tree_, { 200, 150, 200, 70, 100, 150, 200 });
}

//--------------------------------------------------------------------------------------------------
// Processes
//--------------------------------------------------------------------------------------------------

SysInfoWidgetProcesses::SysInfoWidgetProcesses(QWidget* parent)
    : SysInfoTreePage("SysInfoProcesses", Wiring::COMMON, parent)
{
    setFlatList({ "Name", "ID", "CPU", "Memory", "Session ID", "User Name", "Path" });
}

SysInfoWidgetProcesses::~SysInfoWidgetProcesses() = default;

QByteArray SysInfoWidgetProcesses::category() const
{
    return QByteArray(kSystemInfoProcesses);
}

void SysInfoWidgetProcesses::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_processes())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    const QIcon icon(QStringLiteral(":/img/heart-monitor.svg"));
    for (const proto::system_info::Processes::Process& process : system_info.processes().process())
    {
        QString name = QString::fromStdString(process.name());
        if (name.isEmpty())
            name = process.pid() != 0 ? tr("Unknown Process") : tr("System Idle Process");

        ProcessTreeItem* item = new ProcessTreeItem(process);
        item->setIcon(0, icon);
        item->setText(0, name);
        item->setText(1, QString::number(process.pid()));
        item->setText(2, QStringLiteral("%1%").arg(process.cpu()));
        item->setText(3, sizeText(process.memory()));
        item->setText(4, QString::number(process.sid()));
        item->setText(5, process.pid() != 0 ? QString::fromStdString(process.user())
                                            : QStringLiteral("SYSTEM"));
        item->setText(6, QString::fromStdString(process.path()));
        tree_->addTopLevelItem(item);
    }

    setColumnWidths(tree_, { 150, 50, 40, 70, 60, 110 });
}

//--------------------------------------------------------------------------------------------------
// Licenses
//--------------------------------------------------------------------------------------------------

SysInfoWidgetLicenses::SysInfoWidgetLicenses(QWidget* parent)
    : SysInfoTreePage("SysInfoLicenses", Wiring::COMMON, parent)
{
    // Nothing else.
}

SysInfoWidgetLicenses::~SysInfoWidgetLicenses() = default;

QByteArray SysInfoWidgetLicenses::category() const
{
    return QByteArray(kSystemInfoLicenses);
}

void SysInfoWidgetLicenses::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_licenses())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    auto field_label = [](proto::system_info::Licenses::License::Field::Type type) {
        switch (type)
        {
            case proto::system_info::Licenses::License::Field::TYPE_OWNER:
                return tr("Owner");
            case proto::system_info::Licenses::License::Field::TYPE_ORGANIZATION:
                return tr("Organization");
            case proto::system_info::Licenses::License::Field::TYPE_PRODUCT_KEY:
                return tr("Product Key");
            case proto::system_info::Licenses::License::Field::TYPE_PRODUCT_ID:
                return tr("Product ID");
            case proto::system_info::Licenses::License::Field::TYPE_LICENSE_VERSION:
                return tr("License Version");
            case proto::system_info::Licenses::License::Field::TYPE_LICENSE_TYPE:
                return tr("License Type");
            default:
                return tr("Unknown Field");
        }
    };

    for (const proto::system_info::Licenses::License& license : system_info.licenses().license())
    {
        QList<QTreeWidgetItem*> items;
        for (const proto::system_info::Licenses::License::Field& field : license.field())
        {
            if (!field.value().empty())
                items << createItem(field_label(field.type()), field.value());
        }

        if (!items.isEmpty())
        {
            tree_->addTopLevelItem(new Item(":/img/certificate.svg",
                                            QString::fromStdString(license.product_name()), items));
        }
    }

    expandTopLevel();
}

//--------------------------------------------------------------------------------------------------
// Environment Variables
//--------------------------------------------------------------------------------------------------

SysInfoWidgetEnvVars::SysInfoWidgetEnvVars(QWidget* parent)
    : SysInfoTreePage("SysInfoEnvVars", Wiring::COMMON, parent)
{
    setFlatList({ "Name", "Value" });
}

SysInfoWidgetEnvVars::~SysInfoWidgetEnvVars() = default;

QByteArray SysInfoWidgetEnvVars::category() const
{
    return QByteArray(kSystemInfoEnvironmentVariables);
}

void SysInfoWidgetEnvVars::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_env_vars())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    const QIcon icon(QStringLiteral(":/img/day-view.svg"));
    for (const proto::system_info::EnvironmentVariables::Variable& variable :
         system_info.env_vars().variable())
    {
        QTreeWidgetItem* item = createItem(QString::fromStdString(variable.name()), variable.value());
        item->setIcon(0, icon);
        tree_->addTopLevelItem(item);
    }

    tree_->resizeColumnToContents(0);
}

//--------------------------------------------------------------------------------------------------
// Users
//--------------------------------------------------------------------------------------------------

SysInfoWidgetLocalUsers::SysInfoWidgetLocalUsers(QWidget* parent)
    : SysInfoTreePage("SysInfoLocalUsers", Wiring::COMMON, parent)
{
    // Nothing else.
}

SysInfoWidgetLocalUsers::~SysInfoWidgetLocalUsers() = default;

QByteArray SysInfoWidgetLocalUsers::category() const
{
    return QByteArray(kSystemInfoLocalUsers);
}

void SysInfoWidgetLocalUsers::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_local_users())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    auto yes_no = [](bool value) { return value ? tr("Yes") : tr("No"); };

    for (const proto::system_info::LocalUsers::LocalUser& user : system_info.local_users().local_user())
    {
        if (user.name().empty())
            continue;

        QList<QTreeWidgetItem*> items;
        if (!user.full_name().empty())
            items << createItem(tr("Full Name"), user.full_name());
        if (!user.comment().empty())
            items << createItem(tr("Description"), user.comment());
        if (!user.home_dir().empty())
            items << createItem(tr("Home Directory"), user.home_dir());
        items << createItem(tr("Disabled"), yes_no(user.disabled()));
        items << createItem(tr("Password Can't Change"), yes_no(user.password_cant_change()));
        items << createItem(tr("Password Expired"), yes_no(user.password_expired()));
        items << createItem(tr("Don't Expire Password"), yes_no(user.dont_expire_password()));
        items << createItem(tr("Lockout"), yes_no(user.lockout()));
        QString last_logon = tr("Unknown");
        if (!user.last_logon_unknown())
            last_logon = user.last_logon_time() != 0 ? timeToString(user.last_logon_time()) : tr("Never");
        items << createItem(tr("Last Logon"), last_logon);
        items << createItem(tr("Number Logons"), QString::number(user.number_logons()));
        items << createItem(tr("Bad Password Count"), QString::number(user.bad_password_count()));

        if (user.group_size() > 0)
        {
            QTreeWidgetItem* groups = new QTreeWidgetItem();
            groups->setText(0, tr("Groups"));
            for (const proto::system_info::LocalUsers::LocalUser::LocalUserGroup& group : user.group())
                groups->addChild(createItem(QString::fromStdString(group.name()), group.comment()));
            items << groups;
        }

        tree_->addTopLevelItem(new Item(user.disabled() ? ":/img/locked-user.svg" : ":/img/user.svg",
                                        QString::fromStdString(user.name()), items));
    }

    tree_->expandAll();
    tree_->resizeColumnToContents(0);
}

} // namespace client
