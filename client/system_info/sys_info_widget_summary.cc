#include "client/system_info/sys_info_widget_summary.h"

#include "client/byte_units.h"
#include "client/system_info/sys_info_categories.h"

#include <QTreeWidget>

namespace client {

namespace {

// 64-bit all-ones: the host could not read the drive's size.
constexpr uint64_t kUnknownSize = ~uint64_t{ 0 };

} // namespace

SysInfoWidgetSummary::SysInfoWidgetSummary(QWidget* parent)
    : SysInfoTreePage("SysInfoSummary", Wiring::COMMON, parent)
{
    // Nothing else.
}

SysInfoWidgetSummary::~SysInfoWidgetSummary() = default;

QByteArray SysInfoWidgetSummary::category() const
{
    return QByteArray(kSystemInfoSummary);
}

void SysInfoWidgetSummary::setVersions(const QString& router_version, const QString& host_version,
                                       const QString& client_version)
{
    router_version_ = router_version;
    host_version_ = host_version;
    client_version_ = client_version;
}

// static
QString SysInfoWidgetSummary::noRouterText()
{
    return tr("None (direct connection)");
}

// static
QString SysInfoWidgetSummary::unknownVersionText()
{
    return tr("Unknown");
}

void SysInfoWidgetSummary::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (system_info.has_computer())
    {
        const proto::system_info::Computer& computer = system_info.computer();
        QList<QTreeWidgetItem*> items;
        if (!computer.name().empty())
            items << createItem(tr("Name"), computer.name());
        if (!computer.domain().empty())
            items << createItem(tr("Domain"), computer.domain());
        if (!computer.workgroup().empty())
            items << createItem(tr("Workgroup"), computer.workgroup());
        if (computer.uptime())
            items << createItem(tr("Uptime"), durationText(computer.uptime()));
        if (!items.isEmpty())
            tree_->addTopLevelItem(new Item(":/img/computer.svg", tr("Computer"), items));
    }

    tree_->addTopLevelItem(new Item(":/img/info.svg", tr("Kelto Information"),
                                    { createItem(tr("Host Version"), host_version_),
                                      createItem(tr("Client Version"), client_version_),
                                      createItem(tr("Router Version"), router_version_) }));

    if (system_info.has_operating_system())
    {
        const proto::system_info::OperatingSystem& os = system_info.operating_system();
        QList<QTreeWidgetItem*> items;
        if (!os.name().empty())
            items << createItem(tr("Name"), os.name());
        if (!os.version().empty())
            items << createItem(tr("Version"), os.version());
        if (!os.arch().empty())
            items << createItem(tr("Architecture"), os.arch());
        if (!os.key().empty())
            items << createItem(tr("License Key"), os.key());
        if (os.install_date())
        {
            items << createItem(tr("Install Date"),
                                timeToString(static_cast<uint64_t>(os.install_date())));
        }
        if (!items.isEmpty())
            tree_->addTopLevelItem(new Item(":/img/operating-system.svg", tr("Operating System"), items));
    }

    if (system_info.has_motherboard())
    {
        const proto::system_info::Motherboard& board = system_info.motherboard();
        QList<QTreeWidgetItem*> items;
        if (!board.manufacturer().empty())
            items << createItem(tr("Manufacturer"), board.manufacturer());
        if (!board.model().empty())
            items << createItem(tr("Model"), board.model());
        if (!items.isEmpty())
            tree_->addTopLevelItem(new Item(":/img/motherboard.svg", tr("Motherboard"), items));
    }

    if (system_info.has_processor())
    {
        const proto::system_info::Processor& processor = system_info.processor();
        QList<QTreeWidgetItem*> items;
        if (!processor.model().empty())
            items << createItem(tr("Model"), processor.model());
        if (!processor.vendor().empty())
            items << createItem(tr("Vendor"), processor.vendor());
        if (processor.packages())
            items << createItem(tr("Packages"), QString::number(processor.packages()));
        if (processor.cores())
            items << createItem(tr("Cores"), QString::number(processor.cores()));
        if (processor.threads())
            items << createItem(tr("Threads"), QString::number(processor.threads()));
        if (!items.isEmpty())
            tree_->addTopLevelItem(new Item(":/img/microchip.svg", tr("Processor"), items));
    }

    if (system_info.has_bios())
    {
        const proto::system_info::Bios& bios = system_info.bios();
        QList<QTreeWidgetItem*> items;
        if (!bios.vendor().empty())
            items << createItem(tr("Vendor"), bios.vendor());
        if (!bios.version().empty())
            items << createItem(tr("Version"), bios.version());
        if (!bios.date().empty())
            items << createItem(tr("Date"), bios.date());
        if (!items.isEmpty())
            tree_->addTopLevelItem(new Item(":/img/processor.svg", QStringLiteral("BIOS"), items));
    }

    if (system_info.has_memory())
    {
        QList<QTreeWidgetItem*> modules;
        for (const proto::system_info::Memory::Module& module : system_info.memory().module())
        {
            QList<QTreeWidgetItem*> items;
            if (module.present())
            {
                if (!module.manufacturer().empty())
                    items << createItem(tr("Manufacturer"), module.manufacturer());
                if (module.size())
                    items << createItem(tr("Size"), unsignedSizeText(module.size()));
                if (module.speed())
                    items << createItem(tr("Speed"), tr("%1 MHz").arg(module.speed()));
                if (!module.type().empty())
                    items << createItem(tr("Type"), module.type());
                if (!module.form_factor().empty())
                    items << createItem(tr("Form Factor"), module.form_factor());
                if (!module.part_number().empty())
                    items << createItem(tr("Part Number"), module.part_number());
            }
            else
            {
                items << createItem(tr("Installed"), tr("No"));
            }

            if (items.isEmpty())
                continue;

            QTreeWidgetItem* module_item = new QTreeWidgetItem();
            module_item->setText(0, QString::fromStdString(module.location()));
            module_item->addChildren(items);
            modules << module_item;
        }

        if (!modules.isEmpty())
            tree_->addTopLevelItem(new Item(":/img/memory-slot.svg", tr("Memory"), modules));
    }

    if (system_info.has_logical_drives())
    {
        QList<QTreeWidgetItem*> drives;
        for (const proto::system_info::LogicalDrives::Drive& drive :
             system_info.logical_drives().drive())
        {
            const QString path = QString::fromStdString(drive.path());
            const QString name = drive.file_system().empty()
                ? path
                : QStringLiteral("%1 (%2)").arg(path, QString::fromStdString(drive.file_system()));

            QString value;
            if (drive.total_size() != 0 && drive.total_size() != kUnknownSize)
            {
                value = tr("%1 (%2 free)")
                            .arg(unsignedSizeText(drive.total_size()),
                                 unsignedSizeText(drive.free_size()));
            }
            drives << createItem(name, value);
        }

        if (!drives.isEmpty())
            tree_->addTopLevelItem(new Item(":/img/hdd.svg", tr("Logical Drives"), drives));
    }

    expandTopLevel();
}

} // namespace client
