#include "host/testing/tool_session_fixture.h"

#include "base/logging.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/identity.h"
#include "host/tools/client_session_tools.h"
#include "host/server/server.h"
#include "host/system_settings.h"

namespace host::testing {

QTemporaryDir* ToolSessionTest::log_dir_ = nullptr;

// static
void ToolSessionTest::SetUpTestSuite()
{
    registerShellAndPortForwardingSessions();
    // Some tests look for INFO lines.
    log_dir_ = new QTemporaryDir();
    base::LogConfig config;
    config.destinations = base::LogConfig::DESTINATION_FILE;
    config.min_log_level = base::LOG_INFO;
    config.log_dir = log_dir_->path();
    config.max_file_age = 0;
    base::startLogging(config);
}

// static
void ToolSessionTest::TearDownTestSuite()
{
    base::stopLogging();
    delete log_dir_;
    log_dir_ = nullptr;
}

void ToolSessionTest::SetUp()
{
    ASSERT_TRUE(sys_root_.isValid());
    // Client sessions are served by the user session of the console: the machine has one.
    ASSERT_NE(base::sys::EmulatedSessions().add(consoleUser(), QStringLiteral(":0"), false),
              base::sys::kInvalidSessionId);
    ASSERT_TRUE(settings_dir_.isValid());
    SystemSettings::setDefaultFolderForTesting(settings_dir_.path());

    port_ = freeLocalPort();
    SystemSettings settings;
    settings.setTcpPort(port_);
    base::UserList users;
    base::User user = base::User::create(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    user.sessions = proto::peer::SESSION_TYPE_SHELL | proto::peer::SESSION_TYPE_PORT_FORWARDING;
    user.flags = base::User::FLAG_ENABLED;
    users.add(user);
    settings.setUserList(users);
    settings.setOneTimePasswordExpire(std::chrono::milliseconds(0));
    ASSERT_TRUE(settings.save());

    server_thread_.run([this]() {
        server_ = new Server();
        server_->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
        server_->start();
    });
}

void ToolSessionTest::TearDown()
{
    server_thread_.run([this]() {
        delete server_;
        server_ = nullptr;
    });
    SystemSettings::setDefaultFolderForTesting(QString());
}

QString ToolSessionTest::consoleUser() const
{
    return base::sys::userNameOf(base::sys::effectiveUserId());
}

std::unique_ptr<TestClient> ToolSessionTest::connect(uint32_t session_type)
{
    auto client = std::make_unique<TestClient>(port_, QString::fromLatin1(kUser),
                                               QString::fromLatin1(kPassword), session_type);
    EXPECT_TRUE(client->waitForAuthentication());
    return client;
}

} // namespace host::testing
