// A host server on a worker thread, listening on 127.0.0.1, whose one account may open shell
// and port-forwarding sessions; the settings and the emulated login session live in
// temporary folders. The tests of those sessions connect with testing::TestClient.

#ifndef HOST_TESTING_TOOL_SESSION_FIXTURE_H
#define HOST_TESTING_TOOL_SESSION_FIXTURE_H

#include "base/net/tcp_test_util.h"
#include "base/sys/scoped_sys_root.h"
#include "host/testing/host_test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace host {

class Server;

namespace testing {

class ToolSessionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The user logged on to the console session; empty for a session nobody is logged on to.
    // By default the user the test runs as.
    virtual QString consoleUser() const;

    // A client of |session_type| that has authenticated.
    std::unique_ptr<TestClient> connect(uint32_t session_type);

    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "Secret123";

private:
    static QTemporaryDir* log_dir_;
    base::sys::ScopedSysRoot sys_root_;
    QTemporaryDir settings_dir_;
    base::testing::WorkerThread server_thread_;
    Server* server_ = nullptr;
    uint16_t port_ = 0;
};

} // namespace testing
} // namespace host

#endif // HOST_TESTING_TOOL_SESSION_FIXTURE_H
