#include "client/system_info/system_info_session_window.h"

#include "base/testing/test_support.h"
#include "client/session_state.h"
#include "client/system_info/sys_info_categories.h"
#include "client/system_info/sys_info_widget.h"
#include "client/system_info/sys_info_widget_summary.h"
#include "client/testing/modal_helpers.h"
#include "client/testing/scripted_peer.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QPrinter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

namespace client {
namespace {

using base::testing::waitUntil;
using proto::system_info::SystemInfo;

constexpr uint32_t kSystemInfo = 8;

// The categories of a refresh, in the window's page order.
const QList<QByteArray> kPageOrder = {
    kSystemInfoSummary,         kSystemInfoDevices,       kSystemInfoVideoAdapters,
    kSystemInfoMonitors,        kSystemInfoNetworkAdapters, kSystemInfoNetworkShares,
    kSystemInfoPowerOptions,    kSystemInfoPrinters,      kSystemInfoDrivers,
    kSystemInfoServices,        kSystemInfoEnvironmentVariables, kSystemInfoEventLogs,
    kSystemInfoRoutes,          kSystemInfoConnections,   kSystemInfoLicenses,
    kSystemInfoApplications,    kSystemInfoOpenFiles,     kSystemInfoLocalUsers,
    kSystemInfoLocalUserGroups, kSystemInfoProcesses,
};

QList<QByteArray> requestedCategories(const QList<QByteArray>& messages)
{
    QList<QByteArray> categories;
    for (const QByteArray& buffer : messages)
    {
        proto::system_info::SystemInfoRequest request;
        if (request.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
            categories << QByteArray::fromStdString(request.category());
    }
    return categories;
}

SystemInfo servicesReply()
{
    SystemInfo reply;
    reply.mutable_footer()->set_category(kSystemInfoServices);
    auto* service = reply.mutable_services()->add_service();
    service->set_name("sshd");
    service->set_display_name("OpenSSH <server>");
    return reply;
}

QTreeWidgetItem* categoryRow(SystemInfoSessionWindow* window, const QString& text)
{
    const QList<QTreeWidgetItem*> found =
        window->categoryTree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

QAction* windowAction(SystemInfoSessionWindow* window, const char* name)
{
    return window->findChild<QAction*>(QString::fromLatin1(name));
}

class SystemInfoSessionWindowTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(host_.start()); }
    void TearDown() override
    {
        SystemInfoSessionWindow::setSaveFileChooserForTesting(nullptr);
        SystemInfoSessionWindow::setPrintDialogForTesting(nullptr);
    }

    Config config() const
    {
        Config config;
        config.address_or_id = "127.0.0.1";
        config.port = host_.port();
        config.username = "alice";
        config.password = "Secret123";
        config.session_type = kSystemInfo;
        return config;
    }

    testing::ScriptedPeer host_{ "alice", "Secret123", kSystemInfo };
};

TEST_F(SystemInfoSessionWindowTest, OpeningAndRefreshAskForEveryCategoryInPageOrder)
{
    SystemInfoSessionWindow window;
    ASSERT_TRUE(window.connectToHost(config()));
    ASSERT_TRUE(waitUntil([&]() { return host_.messages().size() == 20; }));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(requestedCategories(host_.messages()), kPageOrder);

    windowAction(&window, "action_refresh")->trigger();
    ASSERT_TRUE(waitUntil([&]() { return host_.messages().size() == 40; }));
    EXPECT_EQ(requestedCategories(host_.messages()).mid(20), kPageOrder);

    // The event-log page adds its log and page.
    proto::system_info::SystemInfoRequest event_request;
    const QByteArray buffer = host_.messages()[31];
    ASSERT_TRUE(event_request.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())));
    EXPECT_EQ(event_request.event_logs_data().type(), proto::system_info::EventLogs::TYPE_SYSTEM);
    EXPECT_EQ(event_request.event_logs_data().record_count(), 1000u);

    // Without a router the summary names none.
    SysInfoWidget* summary = window.pages().front();
    summary->setSystemInfo(SystemInfo());
    QTreeWidgetItem* kelto = summary->treeWidget()->topLevelItem(0);
    EXPECT_EQ(kelto->child(2)->text(1), QStringLiteral("None (direct connection)"));
    EXPECT_EQ(kelto->child(1)->text(1), Client::version().toString());
    window.close();
}

TEST_F(SystemInfoSessionWindowTest, RepliesFromTheHostFillTheirPagesAndUnparsableOnesAreDropped)
{
    SystemInfoSessionWindow window;
    ASSERT_TRUE(window.connectToHost(config()));
    ASSERT_TRUE(waitUntil([&]() { return host_.messages().size() == 20; }));

    host_.send(QByteArray("\xff\xff\xff", 3));
    host_.send(QByteArray::fromStdString(servicesReply().SerializeAsString()));

    SysInfoWidget* services = window.pages()[9];
    ASSERT_EQ(services->category(), kSystemInfoServices);
    ASSERT_TRUE(waitUntil([&]() { return services->treeWidget()->topLevelItemCount() == 1; }));
    EXPECT_EQ(services->treeWidget()->topLevelItem(0)->text(0), "OpenSSH <server>");
    EXPECT_EQ(window.currentPage(), window.pages().front());
    window.close();
}

TEST_F(SystemInfoSessionWindowTest, SaveAndPrintFollowTheCurrentPage)
{
    SystemInfoSessionWindow window(std::make_shared<SessionState>(config()));
    QAction* save = windowAction(&window, "action_save");
    QAction* print = windowAction(&window, "action_print");
    EXPECT_TRUE(save->isEnabled());

    // A reply for a hidden page leaves the buttons to the Summary page, which is empty.
    window.onSystemInfoChanged(servicesReply());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(print->isEnabled());

    // A group row changes nothing.
    window.onCategoryItemClicked(categoryRow(&window, "Software"), 0);
    EXPECT_EQ(window.currentPage(), window.pages().front());

    window.onCategoryItemClicked(categoryRow(&window, "Drivers"), 0);
    EXPECT_EQ(window.currentPage()->category(), kSystemInfoDrivers);
    EXPECT_FALSE(window.pages().front()->isVisibleTo(&window));
    EXPECT_FALSE(save->isEnabled());
    SystemInfo drivers;
    drivers.mutable_footer()->set_category(kSystemInfoDrivers);
    drivers.mutable_drivers()->add_driver()->set_name("e1000");
    window.onSystemInfoChanged(drivers);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(print->isEnabled());

    window.onCategoryItemClicked(categoryRow(&window, "Services"), 0);
    EXPECT_TRUE(save->isEnabled());

    QTemporaryDir dir;
    const QString path = dir.filePath("report.html");
    SystemInfoSessionWindow::setSaveFileChooserForTesting([&](QWidget*) { return path; });
    save->trigger();

    QString expected;
    QXmlStreamWriter writer(&expected);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(-1);
    writeTreeHtml(window.currentPage()->treeWidget(), &writer);
    QFile file(path);
    ASSERT_TRUE(file.open(QFile::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    EXPECT_EQ(written, expected);
    EXPECT_TRUE(written.contains("\t\t\t<tr>"));
    EXPECT_TRUE(written.contains("OpenSSH &lt;server&gt;"));
    EXPECT_FALSE(written.contains("e1000"));

    // Cancelling the file question writes nothing.
    const QString other = dir.filePath("other.html");
    SystemInfoSessionWindow::setSaveFileChooserForTesting([](QWidget*) { return QString(); });
    save->trigger();
    EXPECT_FALSE(QFile::exists(other));

    // Printing goes to the printer the dialog accepted; a cancelled dialog prints nothing.
    const QString pdf = dir.filePath("report.pdf");
    SystemInfoSessionWindow::setPrintDialogForTesting([&](QPrinter* printer, QWidget*) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        return true;
    });
    print->trigger();
    QFile pdf_file(pdf);
    ASSERT_TRUE(pdf_file.open(QFile::ReadOnly));
    EXPECT_TRUE(pdf_file.read(5) == "%PDF-");

    const QString cancelled = dir.filePath("cancelled.pdf");
    SystemInfoSessionWindow::setPrintDialogForTesting([&](QPrinter* printer, QWidget*) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(cancelled);
        return false;
    });
    print->trigger();
    EXPECT_FALSE(QFile::exists(cancelled));
}

TEST_F(SystemInfoSessionWindowTest, SaveToAFileThatCannotBeOpenedWarns)
{
    SystemInfoSessionWindow window(std::make_shared<SessionState>(config()));
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/report.html");
    SystemInfoSessionWindow::setSaveFileChooserForTesting([&](QWidget*) { return path; });

    auto box = std::make_shared<testing::AnsweredBox>();
    testing::answerNextMessageBox(QMessageBox::Ok, box);
    windowAction(&window, "action_save")->trigger();
    *box->cancelled = true;

    EXPECT_TRUE(box->answered);
    EXPECT_EQ(box->title, "Warning");
    EXPECT_TRUE(box->text.startsWith("Failed to save file: ")) << box->text.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(SystemInfoSessionWindowTest, InsideADesktopSessionRequestsLeaveThroughTheSignal)
{
    auto state = std::make_shared<SessionState>(config());
    state->setHostVersion(QVersionNumber(2, 1, 0));
    state->setRouterVersion(QVersionNumber(2, 0, 3));
    SystemInfoSessionWindow window(state);
    QSignalSpy requests(&window, &SystemInfoSessionWindow::sig_systemInfoRequired);

    window.onShowWindow();
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(requests.size(), 20);
    EXPECT_EQ(requests.at(0).at(0).value<proto::system_info::SystemInfoRequest>().category(),
              kSystemInfoSummary);

    SystemInfo summary;
    summary.mutable_footer()->set_category(kSystemInfoSummary);
    window.onSystemInfoChanged(summary);
    QTreeWidgetItem* kelto = window.currentPage()->treeWidget()->topLevelItem(0);
    EXPECT_EQ(kelto->child(0)->text(1), "2.1.0");
    EXPECT_EQ(kelto->child(2)->text(1), "2.0.3");

    // A page's own request goes the same way.
    window.onCategoryItemClicked(categoryRow(&window, "Event Logs"), 0);
    QComboBox* types = window.currentPage()->findChild<QComboBox*>("combobox_type");
    ASSERT_NE(types, nullptr);
    Q_EMIT types->activated(1);
    ASSERT_EQ(requests.size(), 21);
    EXPECT_EQ(requests.at(20).at(0).value<proto::system_info::SystemInfoRequest>()
                  .event_logs_data().type(), proto::system_info::EventLogs::TYPE_SECURITY);
}

} // namespace
} // namespace client
