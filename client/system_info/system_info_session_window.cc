#include "client/system_info/system_info_session_window.h"

#include "base/logging.h"
#include "client/system_info/client_system_info.h"
#include "client/session_state.h"
#include "client/system_info/sys_info_categories.h"
#include "client/system_info/sys_info_hardware_pages.h"
#include "client/system_info/sys_info_network_pages.h"
#include "client/system_info/sys_info_software_pages.h"
#include "client/system_info/sys_info_widget_event_logs.h"
#include "client/system_info/sys_info_widget_summary.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QSplitter>
#include <QStandardPaths>
#include <QTextDocument>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QXmlStreamWriter>

namespace client {

namespace {

SystemInfoSessionWindow::SaveFileChooser g_save_file_chooser;
SystemInfoSessionWindow::PrintDialogRunner g_print_dialog_runner;

// A row of the category tree: a group (no identifier) or a category.
class CategoryItem final : public QTreeWidgetItem
{
public:
    enum Kind
    {
        KIND_GROUP = 0,
        KIND_CATEGORY = 1
    };

    CategoryItem(Kind kind, const char* icon, const QString& text, const char* guid = nullptr)
        : kind_(kind)
    {
        setIcon(0, QIcon(QString::fromLatin1(icon)));
        setText(0, text);
        if (guid)
            guid_ = QByteArray(guid);
    }

    Kind kind() const { return kind_; }
    const QByteArray& guid() const { return guid_; }

private:
    const Kind kind_;
    QByteArray guid_;
};

} // namespace

SystemInfoSessionWindow::SystemInfoSessionWindow(std::shared_ptr<SessionState> session_state,
                                                 QWidget* parent)
    : SessionWindow(std::move(session_state), parent)
{
    LOG(INFO) << "Ctor";

    auto form_text = [](const char* text) {
        return QCoreApplication::translate("SystemInfoSessionWindow", text);
    };

    setObjectName(QStringLiteral("SystemInfoSessionWindow"));
    resize(990, 703);
    setWindowTitle(form_text("System Information"));

    action_save_ = new QAction(QIcon(QStringLiteral(":/img/save.svg")), form_text("Save"), this);
    action_save_->setObjectName(QStringLiteral("action_save"));
    action_save_->setToolTip(form_text("Save (Ctrl+S)"));
    action_save_->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    action_print_ = new QAction(QIcon(QStringLiteral(":/img/print.svg")), form_text("Print"), this);
    action_print_->setObjectName(QStringLiteral("action_print"));
    action_print_->setToolTip(form_text("Print (Ctrl+P)"));
    action_print_->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    action_refresh_ =
        new QAction(QIcon(QStringLiteral(":/img/replay.svg")), form_text("Refresh"), this);
    action_refresh_->setObjectName(QStringLiteral("action_refresh"));
    action_refresh_->setToolTip(form_text("Refresh (F5)"));
    action_refresh_->setShortcut(QKeySequence(QStringLiteral("F5")));

    QVBoxLayout* outer_layout = new QVBoxLayout(this);
    outer_layout->setObjectName(QStringLiteral("verticalLayout_2"));
    outer_layout->setSpacing(0);
    outer_layout->setContentsMargins(0, 0, 0, 0);

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setIconSize(QSize(24, 24));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar_->addAction(action_save_);
    toolbar_->addAction(action_print_);
    toolbar_->addAction(action_refresh_);
    outer_layout->addWidget(toolbar_);

    QVBoxLayout* inner_layout = new QVBoxLayout();
    inner_layout->setObjectName(QStringLiteral("verticalLayout"));
    outer_layout->addLayout(inner_layout);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("splitter"));
    inner_layout->addWidget(splitter_);

    tree_category_ = new QTreeWidget(splitter_);
    tree_category_->setObjectName(QStringLiteral("tree_category"));
    tree_category_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    tree_category_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_category_->setProperty("showDropIndicator", QVariant(false));
    tree_category_->setSelectionBehavior(QAbstractItemView::SelectItems);
    tree_category_->setIconSize(QSize(20, 20));
    tree_category_->header()->setVisible(false);

    widget_ = new QWidget(splitter_);
    widget_->setObjectName(QStringLiteral("widget"));
    QSizePolicy widget_policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    widget_policy.setHorizontalStretch(1);
    widget_->setSizePolicy(widget_policy);

    splitter_->addWidget(tree_category_);
    splitter_->addWidget(widget_);
    splitter_->setSizes({ 220, width() - 220 });

    pages_ = { new SysInfoWidgetSummary(this),        new SysInfoWidgetDevices(this),
               new SysInfoWidgetVideoAdapters(this),  new SysInfoWidgetMonitors(this),
               new SysInfoWidgetNetAdapters(this),    new SysInfoWidgetNetShares(this),
               new SysInfoWidgetPowerOptions(this),   new SysInfoWidgetPrinters(this),
               new SysInfoWidgetDrivers(this),        new SysInfoWidgetServices(this),
               new SysInfoWidgetEnvVars(this),        new SysInfoWidgetEventLogs(this),
               new SysInfoWidgetRoutes(this),         new SysInfoWidgetConnections(this),
               new SysInfoWidgetLicenses(this),       new SysInfoWidgetApplications(this),
               new SysInfoWidgetOpenFiles(this),      new SysInfoWidgetLocalUsers(this),
               new SysInfoWidgetLocalUserGroups(this), new SysInfoWidgetProcesses(this) };

    for (int i = 0; i < pages_.size(); ++i)
    {
        SysInfoWidget* page = pages_[i];
        if (i != 0)
            page->hide();
        connect(page, &SysInfoWidget::sig_systemInfoRequest, this,
                &SystemInfoSessionWindow::sig_systemInfoRequired);
    }

    using Kind = CategoryItem::Kind;
    auto category = [](const char* icon, const QString& text, const char* guid) {
        return new CategoryItem(Kind::KIND_CATEGORY, icon, text, guid);
    };
    auto group = [](const QString& text, const QList<QTreeWidgetItem*>& children) {
        CategoryItem* item = new CategoryItem(Kind::KIND_GROUP, ":/img/folder.svg", text);
        item->addChildren(children);
        return item;
    };

    CategoryItem* summary = category(":/img/computer.svg", tr("Summary"), kSystemInfoSummary);
    QList<QTreeWidgetItem*> top_level;
    top_level << summary
              << group(tr("Hardware"),
                       { category(":/img/network-card.svg", tr("Devices"), kSystemInfoDevices),
                         category(":/img/video-card.svg", tr("Video Adapters"), kSystemInfoVideoAdapters),
                         category(":/img/imac.svg", tr("Monitors"), kSystemInfoMonitors),
                         category(":/img/printer.svg", tr("Printers"), kSystemInfoPrinters),
                         category(":/img/electrical.svg", tr("Power Options"), kSystemInfoPowerOptions) })
              << group(tr("Software"),
                       { category(":/img/software.svg", tr("Applications"), kSystemInfoApplications),
                         category(":/img/network-card.svg", tr("Drivers"), kSystemInfoDrivers),
                         category(":/img/gear.svg", tr("Services"), kSystemInfoServices),
                         category(":/img/heart-monitor.svg", tr("Processes"), kSystemInfoProcesses),
                         category(":/img/certificate.svg", tr("Licenses"), kSystemInfoLicenses) })
              << group(tr("Network"),
                       { category(":/img/network-card.svg", tr("Network Adapters"), kSystemInfoNetworkAdapters),
                         category(":/img/flow-chart.svg", tr("Routes"), kSystemInfoRoutes),
                         category(":/img/connected.svg", tr("Connections"), kSystemInfoConnections),
                         category(":/img/nas.svg", tr("Network Shares"), kSystemInfoNetworkShares),
                         category(":/img/nas.svg", tr("Open Files"), kSystemInfoOpenFiles) })
              << group(tr("Operating System"),
                       { category(":/img/day-view.svg", tr("Environment Variables"),
                                  kSystemInfoEnvironmentVariables),
                         category(":/img/log.svg", tr("Event Logs"), kSystemInfoEventLogs),
                         category(":/img/user.svg", tr("Users"), kSystemInfoLocalUsers),
                         category(":/img/user-account.svg", tr("User Groups"), kSystemInfoLocalUserGroups) });

    tree_category_->addTopLevelItems(top_level);
    for (QTreeWidgetItem* item : top_level)
        item->setExpanded(true);
    tree_category_->setCurrentItem(summary);

    connect(action_save_, &QAction::triggered, this, &SystemInfoSessionWindow::onSave);
    connect(action_print_, &QAction::triggered, this, &SystemInfoSessionWindow::onPrint);
    connect(action_refresh_, &QAction::triggered, this, &SystemInfoSessionWindow::onRefresh);
    connect(tree_category_, &QTreeWidget::itemClicked, this,
            &SystemInfoSessionWindow::onCategoryItemClicked);

    layout_ = new QHBoxLayout(widget_);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(pages_[current_index_]);
}

SystemInfoSessionWindow::~SystemInfoSessionWindow()
{
    LOG(INFO) << "Dtor";
}

// static
void SystemInfoSessionWindow::setSaveFileChooserForTesting(SaveFileChooser chooser)
{
    g_save_file_chooser = std::move(chooser);
}

// static
void SystemInfoSessionWindow::setPrintDialogForTesting(PrintDialogRunner runner)
{
    g_print_dialog_runner = std::move(runner);
}

void SystemInfoSessionWindow::onShowWindow()
{
    LOG(INFO) << "Show window";

    for (SysInfoWidget* page : std::as_const(pages_))
    {
        if (page->category() != kSystemInfoSummary)
            continue;

        QString host_version;
        QString router_version;
        bool through_router = false;
        if (std::shared_ptr<SessionState> state = sessionState())
        {
            host_version = state->hostVersion().toString();
            router_version = state->routerVersion().toString();
            through_router = state->config().router_config.has_value();
        }
        if (host_version.isEmpty())
            host_version = SysInfoWidgetSummary::unknownVersionText();
        if (router_version.isEmpty())
        {
            router_version = through_router ? SysInfoWidgetSummary::unknownVersionText()
                                            : SysInfoWidgetSummary::noRouterText();
        }

        static_cast<SysInfoWidgetSummary*>(page)->setVersions(
            router_version, host_version, Client::version().toString());
        break;
    }

    show();
    activateWindow();
    onRefresh();
}

void SystemInfoSessionWindow::onSystemInfoChanged(const proto::system_info::SystemInfo& system_info)
{
    const QByteArray category = QByteArray::fromStdString(system_info.footer().category());

    for (SysInfoWidget* page : std::as_const(pages_))
    {
        if (page->category() == category)
            page->setSystemInfo(system_info);
    }

    updateActions();
}

void SystemInfoSessionWindow::onCategoryItemClicked(QTreeWidgetItem* item, int /* column */)
{
    CategoryItem* category_item = static_cast<CategoryItem*>(item);
    if (!category_item || category_item->kind() == CategoryItem::KIND_GROUP)
        return;

    for (int i = 0; i < pages_.size(); ++i)
    {
        if (pages_[i]->category() != category_item->guid())
            continue;

        layout_->removeWidget(pages_[current_index_]);
        pages_[current_index_]->hide();

        current_index_ = i;
        LOG(INFO) << "Current category changed:" << category_item->guid() << "(" << i << ")";

        layout_->addWidget(pages_[current_index_]);
        pages_[current_index_]->show();
        break;
    }

    updateActions();
}

void SystemInfoSessionWindow::onRefresh()
{
    for (SysInfoWidget* page : std::as_const(pages_))
        Q_EMIT sig_systemInfoRequired(page->request());
}

Client* SystemInfoSessionWindow::createClient()
{
    LOG(INFO) << "Create client";

    ClientSystemInfo* client = new ClientSystemInfo();
    connect(this, &SystemInfoSessionWindow::sig_systemInfoRequired, client,
            &ClientSystemInfo::onSystemInfoRequest, Qt::QueuedConnection);
    connect(client, &ClientSystemInfo::sig_showSessionWindow, this,
            &SystemInfoSessionWindow::onShowWindow, Qt::QueuedConnection);
    connect(client, &ClientSystemInfo::sig_systemInfo, this,
            &SystemInfoSessionWindow::onSystemInfoChanged, Qt::QueuedConnection);
    return client;
}

void SystemInfoSessionWindow::onInternalReset()
{
    // Nothing to reset: the pages keep what they show.
}

void SystemInfoSessionWindow::onSave()
{
    QString file_path;
    if (g_save_file_chooser)
    {
        file_path = g_save_file_chooser(this);
    }
    else
    {
        file_path = QFileDialog::getSaveFileName(
            this, tr("HTML File"), QStandardPaths::writableLocation(QStandardPaths::HomeLocation),
            tr("HTML File (*.html)"));
    }
    if (file_path.isEmpty())
        return;

    QFile file(file_path);
    if (!file.open(QFile::WriteOnly | QFile::Truncate | QFile::Text))
    {
        QMessageBox::warning(this, tr("Warning"),
                             tr("Failed to save file: %1").arg(file.errorString()), QMessageBox::Ok);
        return;
    }

    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(-1);
    writeTreeHtml(currentPage()->treeWidget(), &writer);
}

void SystemInfoSessionWindow::onPrint()
{
    QTextDocument document;
    document.setHtml(treeToHtml(currentPage()->treeWidget()));

    QPrinter printer(QPrinter::ScreenResolution);
    bool accepted;
    if (g_print_dialog_runner)
    {
        accepted = g_print_dialog_runner(&printer, this);
    }
    else
    {
        QPrintDialog dialog(&printer, this);
        accepted = dialog.exec() == QDialog::Accepted;
    }

    if (accepted)
        document.print(&printer);
}

void SystemInfoSessionWindow::updateActions()
{
    const bool has_rows = currentPage()->treeWidget()->topLevelItemCount() > 0;
    action_save_->setEnabled(has_rows);
    action_print_->setEnabled(has_rows);
}

} // namespace client
