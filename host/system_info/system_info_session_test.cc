#include "host/system_info/client_session_system_info.h"

#include "base/logging.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/host_info.h"
#include "base/sys/scoped_sys_root.h"
#include "host/server/server.h"
#include "host/system_info/system_info.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace host {
namespace {

constexpr uint32_t kSystemInfo = proto::peer::SESSION_TYPE_SYSTEM_INFO;

// A host server on 127.0.0.1 serving system-information sessions, and one client of it.
class SystemInfoSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sys_root_.isValid());
        ASSERT_NE(base::sys::EmulatedSessions().add(QStringLiteral("alice"), QStringLiteral(":0"), false),
                  base::sys::kInvalidSessionId);
        ASSERT_TRUE(settings_dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        registerSystemInfoClientSessions();

        SystemSettings settings;
        settings.setTcpPort(testing::freeLocalPort());
        base::UserList users;
        base::User user = base::User::create(QStringLiteral("admin"), QStringLiteral("Secret123"));
        user.sessions = kSystemInfo;
        user.flags = base::User::FLAG_ENABLED;
        users.add(user);
        settings.setUserList(users);
        ASSERT_TRUE(settings.save());

        server_thread_.run([this]() {
            server_ = new Server();
            server_->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
            server_->start();
        });
        uint16_t port = 0;
        server_thread_.run([&]() { port = server_->listeningPort(); });
        client_ = std::make_unique<testing::TestClient>(port, QStringLiteral("admin"), QStringLiteral("Secret123"),
                                                       kSystemInfo);
        ASSERT_TRUE(client_->waitForAuthentication());
    }

    void TearDown() override
    {
        client_.reset();
        server_thread_.run([this]() {
            delete server_;
            server_ = nullptr;
        });
        ClientSession::setCreator(proto::peer::SESSION_TYPE_SYSTEM_INFO, {});
        SystemSettings::setDefaultFolderForTesting(QString());
    }

    // Sends |request| and returns the reply to it.
    proto::system_info::SystemInfo ask(const proto::system_info::SystemInfoRequest& request)
    {
        const int before = static_cast<int>(client_->messages().size());
        client_->send(QByteArray::fromStdString(request.SerializeAsString()));
        proto::system_info::SystemInfo reply;
        EXPECT_TRUE(client_->waitForMessages(before + 1, std::chrono::seconds(30)));
        const QList<QByteArray> messages = client_->messages();
        if (messages.size() > before)
        {
            EXPECT_TRUE(reply.ParseFromArray(messages[before].constData(), static_cast<int>(messages[before].size())));
        }
        return reply;
    }

    proto::system_info::SystemInfo ask(const char* category)
    {
        proto::system_info::SystemInfoRequest request;
        request.set_category(category);
        return ask(request);
    }

    base::sys::ScopedSysRoot sys_root_;
    QTemporaryDir settings_dir_;
    base::testing::WorkerThread server_thread_;
    Server* server_ = nullptr;
    std::unique_ptr<testing::TestClient> client_;
};

TEST_F(SystemInfoSessionTest, EveryCategoryIsAnsweredWithItsFooter)
{
    const char* const categories[] = {
        kSystemInfoSummary, kSystemInfoDevices, kSystemInfoVideoAdapters, kSystemInfoMonitors,
        kSystemInfoPrinters, kSystemInfoPowerOptions, kSystemInfoDrivers, kSystemInfoServices,
        kSystemInfoEnvironmentVariables, kSystemInfoEventLogs, kSystemInfoNetworkAdapters,
        kSystemInfoRoutes, kSystemInfoConnections, kSystemInfoNetworkShares, kSystemInfoLicenses,
        kSystemInfoApplications, kSystemInfoOpenFiles, kSystemInfoLocalUsers, kSystemInfoLocalUserGroups,
        kSystemInfoProcesses,
    };
    for (const char* category : categories)
    {
        SCOPED_TRACE(category);
        const proto::system_info::SystemInfo reply = ask(category);
        EXPECT_EQ(reply.footer().category(), category);
        // Exactly one category: the summary fields only in the summary.
        EXPECT_EQ(reply.has_computer(), std::string(category) == kSystemInfoSummary);
        EXPECT_EQ(reply.has_processes(), std::string(category) == kSystemInfoProcesses);
    }

    const proto::system_info::SystemInfo summary = ask(kSystemInfoSummary);
    EXPECT_EQ(QString::fromStdString(summary.computer().name()), base::sys::hostName());
    EXPECT_FALSE(summary.computer().name().empty());
    EXPECT_EQ(QString::fromStdString(summary.operating_system().name()),
              base::sys::osReleaseValue(QStringLiteral("PRETTY_NAME")));
    EXPECT_FALSE(summary.operating_system().name().empty());
    struct utsname machine;
    ASSERT_EQ(::uname(&machine), 0);
    EXPECT_EQ(summary.operating_system().arch(), std::string(machine.machine));
    EXPECT_FALSE(summary.processor().model().empty());
    EXPECT_GT(summary.processor().threads(), 0u);

    // A lower-case GUID is no category: the reply holds only its footer.
    const proto::system_info::SystemInfo odd = ask("d9fe7ced-175c-4069-ab80-9b4f897eb376");
    EXPECT_EQ(odd.footer().category(), "d9fe7ced-175c-4069-ab80-9b4f897eb376");
    EXPECT_FALSE(odd.has_computer());

    // A request without a category is the summary without a footer. (A bare empty request is
    // an empty frame, which the channel does not carry.)
    proto::system_info::SystemInfoRequest no_category;
    no_category.mutable_event_logs_data()->set_record_count(1);
    const proto::system_info::SystemInfo empty = ask(no_category);
    EXPECT_TRUE(empty.has_computer());
    EXPECT_FALSE(empty.has_footer());
}

TEST_F(SystemInfoSessionTest, ProcessListShowsABusyProcessWithItsCpuShare)
{
    QProcess busy;
    busy.start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("while :; do :; done") });
    ASSERT_TRUE(busy.waitForStarted(5000));

    const proto::system_info::SystemInfo reply = ask(kSystemInfoProcesses);
    bool found = false;
    for (const auto& process : reply.processes().process())
    {
        if (static_cast<int64_t>(process.pid()) != busy.processId())
            continue;
        found = true;
        EXPECT_EQ(process.name(), "sh");
        EXPECT_FALSE(process.user().empty());
        EXPECT_TRUE(QString::fromStdString(process.path()).endsWith(QLatin1String("sh")));
        // A spinning process holds at least a percent of the machine over the interval.
        EXPECT_GE(process.cpu(), 1);
        EXPECT_LE(process.cpu(), 99);
    }
    EXPECT_TRUE(found);
    busy.kill();
    busy.waitForFinished(5000);
}

} // namespace
} // namespace host
