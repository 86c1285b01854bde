#include "base/win/system_enumerators.h"

#include "base/sys/fake_sysfs_root.h"
#include "base/sys/scoped_sys_root.h"
#include "base/win/service_enumerator.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(SystemEnumeratorsTest, AddressTexts)
{
    // C0 A8 01 02 in memory, lowest-order byte first.
    EXPECT_EQ(ipv4ToString(0x0201A8C0), QStringLiteral("192.168.1.2"));
    EXPECT_EQ(ipv4ToString(0), QStringLiteral("0.0.0.0"));

    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    ASSERT_EQ(::inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr), 1);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    ASSERT_EQ(::inet_pton(AF_INET6, "fe80::1", &v6.sin6_addr), 1);
    sockaddr other{};
    other.sa_family = AF_UNIX;

    EXPECT_EQ(socketAddressToString(reinterpret_cast<sockaddr*>(&v4), sizeof(v4)), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(socketAddressToString(reinterpret_cast<sockaddr*>(&v6), sizeof(v6)), QStringLiteral("fe80::1"));
    EXPECT_EQ(socketAddressToString(reinterpret_cast<sockaddr*>(&v4), 0), QString());
    EXPECT_EQ(socketAddressToString(reinterpret_cast<sockaddr*>(&v4), -1), QString());
    EXPECT_EQ(socketAddressToString(nullptr, 16), QString());
    EXPECT_EQ(socketAddressToString(&other, sizeof(other)), QString());
}

TEST(SystemEnumeratorsTest, MacAddressTexts)
{
    EXPECT_EQ(AdapterEnumerator::macAddressOf(QByteArray::fromHex("001a2b3c4d5e")), QStringLiteral("00-1a-2b-3c-4d-5e"));
    EXPECT_EQ(AdapterEnumerator::macAddressOf(QByteArray::fromHex("001a2b3c4d5e6f70")), QStringLiteral("00-1a-2b-3c-4d-5e"));
    EXPECT_EQ(AdapterEnumerator::macAddressOf(QByteArray()), QString());
}

TEST(SystemEnumeratorsTest, ShareTypesAndTcpStates)
{
    EXPECT_EQ(NetShareEnumerator::typeOf(0x80000000), NetShareEnumerator::Type::SPECIAL);
    EXPECT_EQ(NetShareEnumerator::typeOf(0x80000003), NetShareEnumerator::Type::UNKNOWN);
    EXPECT_EQ(NetShareEnumerator::typeOf(1), NetShareEnumerator::Type::PRINTER);
    EXPECT_EQ(NetShareEnumerator::typeOf(0x40000000), NetShareEnumerator::Type::TEMPORARY);

    const std::pair<uint32_t, uint32_t> states[] = { { 0x01, 5 }, { 0x02, 3 }, { 0x03, 4 }, { 0x04, 6 },
                                                     { 0x05, 7 }, { 0x06, 11 }, { 0x07, 1 }, { 0x08, 8 },
                                                     { 0x09, 10 }, { 0x0A, 2 }, { 0x0B, 9 }, { 0x0C, 0 } };
    for (const auto& [kernel, windows] : states)
        EXPECT_EQ(ConnectionEnumerator::tcpStateOf(kernel), windows) << kernel;
}

TEST(SystemEnumeratorsTest, ConnectionsCarryTheirOwningProcess)
{
    sys::FakeSysfsRoot root;
    ASSERT_TRUE(root.write("proc/net/tcp",
                           "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                           "   0: 00000000:0D3D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4242 1\n"
                           "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 9999 1\n"));
    ASSERT_TRUE(root.write("proc/321/comm", "listener\n"));
    ASSERT_TRUE(root.link("proc/321/fd/3", "socket:[4242]"));
    ASSERT_TRUE(root.link("proc/321/fd/4", "/dev/null"));

    ConnectionEnumerator it(ConnectionEnumerator::Mode::TCP);
    ASSERT_FALSE(it.isAtEnd());
    EXPECT_EQ(it.processId(), 321);
    EXPECT_EQ(it.processName(it.processId()), QStringLiteral("listener"));
    EXPECT_EQ(it.localPort(), 3389);
    EXPECT_EQ(it.state(), 2u);
    it.advance();
    ASSERT_FALSE(it.isAtEnd());
    // Nobody holds this socket (the process is gone).
    EXPECT_EQ(it.processId(), 0);
    EXPECT_EQ(it.processName(it.processId()), QString());
    EXPECT_EQ(ipv4ToString(it.remoteAddress()), QStringLiteral("127.0.0.1"));
    it.advance();
    EXPECT_TRUE(it.isAtEnd());
    EXPECT_TRUE(ConnectionEnumerator(ConnectionEnumerator::Mode::UDP).isAtEnd());
}

TEST(SystemEnumeratorsTest, LocalUsersWithTheirGroups)
{
    sys::FakeSysfsRoot root;
    ASSERT_TRUE(root.write("etc/passwd", "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n"));
    ASSERT_TRUE(root.write("etc/group", "alice:x:1000:\nsudo:x:27:alice\n"));
    LocalUserEnumerator it;
    ASSERT_FALSE(it.isAtEnd());
    const QList<QPair<QString, QString>> groups = it.groups();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[1].first, QStringLiteral("sudo"));
    EXPECT_EQ(groups[1].second, QString());

    int count = 0;
    for (LocalGroupEnumerator group; !group.isAtEnd(); group.advance())
        ++count;
    EXPECT_EQ(count, 2);
}

TEST(ServiceEnumeratorTest, StatusAndStartupTables)
{
    const std::pair<uint32_t, ServiceEnumerator::Status> statuses[] = {
        { 1, ServiceEnumerator::Status::STOPPED }, { 2, ServiceEnumerator::Status::START_PENDING },
        { 3, ServiceEnumerator::Status::STOP_PENDING }, { 4, ServiceEnumerator::Status::RUNNING },
        { 5, ServiceEnumerator::Status::CONTINUE_PENDING }, { 6, ServiceEnumerator::Status::PAUSE_PENDING },
        { 7, ServiceEnumerator::Status::PAUSED }, { 8, ServiceEnumerator::Status::UNKNOWN },
    };
    for (const auto& [state, status] : statuses)
        EXPECT_EQ(ServiceEnumerator::statusOf(state), status) << state;
    const std::pair<uint32_t, ServiceEnumerator::StartupType> types[] = {
        { 0, ServiceEnumerator::StartupType::BOOT_START }, { 1, ServiceEnumerator::StartupType::SYSTEM_START },
        { 2, ServiceEnumerator::StartupType::AUTO_START }, { 3, ServiceEnumerator::StartupType::DEMAND_START },
        { 4, ServiceEnumerator::StartupType::DISABLED }, { 5, ServiceEnumerator::StartupType::UNKNOWN },
    };
    for (const auto& [start, type] : types)
        EXPECT_EQ(ServiceEnumerator::startupTypeOf(start), type) << start;
}

TEST(ServiceEnumeratorTest, EmulatedServicesWithTheirConfiguration)
{
    sys::ScopedSysRoot root;
    std::unique_ptr<sys::ServiceManager> manager = sys::ServiceManager::createEmulated();
    sys::ServiceConfig config;
    config.name = QStringLiteral("demo");
    config.display_name = QStringLiteral("Demo service");
    config.binary_path = QStringLiteral("\"/bin/true\" --flag");
    config.start_type = sys::SERVICE_START_TYPE_DEMAND;
    config.description = QStringLiteral("Does nothing");
    ASSERT_EQ(manager->install(config), 0u);

    ServiceEnumerator it(ServiceEnumerator::Type::SERVICES, std::move(manager));
    ASSERT_FALSE(it.isAtEnd());
    EXPECT_EQ(it.name(), QStringLiteral("demo"));
    EXPECT_EQ(it.displayName(), QStringLiteral("Demo service"));
    EXPECT_EQ(it.description(), QStringLiteral("Does nothing"));
    EXPECT_EQ(it.status(), ServiceEnumerator::Status::STOPPED);
    EXPECT_EQ(it.startupType(), ServiceEnumerator::StartupType::DEMAND_START);
    EXPECT_EQ(it.binaryPath(), QStringLiteral("\"/bin/true\" --flag"));
    EXPECT_EQ(it.startName(), QStringLiteral("root"));
    it.advance();
    EXPECT_TRUE(it.isAtEnd());
}

} // namespace
} // namespace base
