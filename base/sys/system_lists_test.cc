#include "base/sys/system_lists.h"

#include "base/sys/fake_sysfs_root.h"

#include <gtest/gtest.h>

#include <utmp.h>

#include <cstring>

namespace base::sys {
namespace {

TEST(SystemListsTest, SmbConfSections)
{
    const QByteArray text =
        "[global]\n"
        "   workgroup = WORKGROUP\n"
        "# a comment\n"
        "[homes]\n"
        "   comment = Home Directories\n"
        "   max connections = 0\n"
        "[printers]\n"
        "   path = /var/spool/samba\n"
        "   printable = yes\n"
        "[IPC$]\n"
        "[data]\n"
        "   path = /srv/data\n"
        "   comment = Team data\n"
        "   max connections = 5\n"
        "[]\n"
        "orphan = line\n";
    const QList<NetShare> shares = parseSmbConf(text);
    ASSERT_EQ(shares.size(), 4);
    EXPECT_EQ(shares[0], (NetShare{ "homes", SHARE_TYPE_DISK, "Home Directories", "", 0, 0xFFFFFFFF }));
    EXPECT_EQ(shares[1], (NetShare{ "printers", SHARE_TYPE_PRINTER, "", "/var/spool/samba", 0, 0xFFFFFFFF }));
    EXPECT_EQ(shares[2].type, SHARE_TYPE_IPC);
    EXPECT_EQ(shares[3], (NetShare{ "data", SHARE_TYPE_DISK, "Team data", "/srv/data", 0, 5 }));

    FakeSysfsRoot root;
    EXPECT_TRUE(netShares().isEmpty());
    ASSERT_TRUE(root.write("etc/samba/smb.conf", text));
    EXPECT_EQ(netShares().size(), 4);
}

TEST(SystemListsTest, AccountsGroupsAndShadow)
{
    FakeSysfsRoot root;
    ASSERT_TRUE(root.write("etc/passwd",
                           "root:x:0:0:root:/root:/bin/bash\n"
                           "alice:x:1000:1000:Alice Smith,,,,Team lead:/home/alice:/bin/bash\n"
                           "bob:x:1001:1001:Bob:/home/bob:/bin/sh\n"
                           "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                           "broken:x:abc:1:x:/:/bin/sh\n"));
    ASSERT_TRUE(root.write("etc/group",
                           "root:x:0:\n"
                           "alice:x:1000:\n"
                           "bob:x:1001:\n"
                           "sudo:x:27:alice,carol\n"
                           "audio:x:29:bob,alice\n"));
    // alice: locked password, still a working account; bob: forced change and minimum age above
    // maximum, and an account that expired on day 1.
    ASSERT_TRUE(root.write("etc/shadow",
                           "root:$6$hash:19000:0:99999:7:::\n"
                           "alice:!$6$hash:19000:0:99999:7:::\n"
                           "bob:$6$hash:0:10:5:7::1:\n"));

    // No lastlog: nobody's last login is known.
    QList<Account> users = localUsers();
    ASSERT_EQ(users.size(), 3);
    EXPECT_EQ(users[0].name, QStringLiteral("root"));
    EXPECT_FALSE(users[0].disabled);
    EXPECT_FALSE(users[0].password_locked);
    EXPECT_EQ(users[0].last_logon, std::nullopt);
    users.removeFirst();
    EXPECT_EQ(users[0].name, QStringLiteral("alice"));
    EXPECT_EQ(users[0].full_name, QStringLiteral("Alice Smith"));
    EXPECT_EQ(users[0].comment, QStringLiteral("Team lead"));
    EXPECT_EQ(users[0].home_dir, QStringLiteral("/home/alice"));
    EXPECT_FALSE(users[0].disabled);
    EXPECT_TRUE(users[0].password_locked);
    EXPECT_TRUE(users[0].dont_expire_password);
    EXPECT_FALSE(users[0].password_expired);
    EXPECT_TRUE(users[1].disabled);
    EXPECT_FALSE(users[1].password_locked);
    EXPECT_TRUE(users[1].password_expired);
    EXPECT_TRUE(users[1].password_cant_change);
    EXPECT_FALSE(users[1].dont_expire_password);

    const QList<Group> groups = localGroups();
    ASSERT_EQ(groups.size(), 5);
    EXPECT_EQ(groupsOfUser(users[0], groups),
              QStringList({ QStringLiteral("alice"), QStringLiteral("sudo"), QStringLiteral("audio") }));
    EXPECT_EQ(groupsOfUser(users[1], groups), QStringList({ QStringLiteral("bob"), QStringLiteral("audio") }));
}

TEST(SystemListsTest, LastLogonIsTheLatestOfLastlogAndWtmp)
{
    FakeSysfsRoot root;
    ASSERT_TRUE(root.write("etc/passwd",
                           "root:x:0:0:root:/root:/bin/bash\n"
                           "alice:x:1000:1000::/home/alice:/bin/bash\n"
                           "bob:x:1001:1001::/home/bob:/bin/sh\n"));
    // Records for uids 0 and 1000; the file ends before bob's.
    QByteArray lastlog(static_cast<qsizetype>(sizeof(struct lastlog)) * 1001, '\0');
    struct lastlog record {};
    record.ll_time = 1700000000;
    memcpy(lastlog.data() + sizeof(struct lastlog) * 1000, &record, sizeof(record));
    ASSERT_TRUE(root.write("var/log/lastlog", lastlog));

    QList<Account> users = localUsers();
    ASSERT_EQ(users.size(), 3);
    EXPECT_EQ(users[0].last_logon, std::optional<int64_t>(0));
    EXPECT_EQ(users[1].last_logon, std::optional<int64_t>(1700000000));
    EXPECT_EQ(users[2].last_logon, std::optional<int64_t>(0));

    // wtmp adds the display manager's logins: a later one of alice, bob's only one; a logout
    // record counts for nothing.
    QByteArray wtmp;
    auto add = [&wtmp](short type, const char* user, int64_t time) {
        struct utmp record {};
        record.ut_type = type;
        strncpy(record.ut_user, user, sizeof(record.ut_user));
        record.ut_tv.tv_sec = static_cast<decltype(record.ut_tv.tv_sec)>(time);
        wtmp.append(reinterpret_cast<const char*>(&record), sizeof(record));
    };
    add(USER_PROCESS, "alice", 1700000500);
    add(USER_PROCESS, "bob", 1600000000);
    add(DEAD_PROCESS, "root", 1800000000);
    ASSERT_TRUE(root.write("var/log/wtmp", wtmp));
    users = localUsers();
    EXPECT_EQ(users[0].last_logon, std::optional<int64_t>(0));
    EXPECT_EQ(users[1].last_logon, std::optional<int64_t>(1700000500));
    EXPECT_EQ(users[2].last_logon, std::optional<int64_t>(1600000000));
}

TEST(SystemListsTest, CupsPrintersConf)
{
    const QList<Printer> list = parsePrintersConf(
        "# Printer configuration file\n"
        "<DefaultPrinter Office>\n"
        "Info Second floor\n"
        "DeviceURI ipp://10.0.0.5/ipp/print\n"
        "MakeModel HP LaserJet\n"
        "Shared Yes\n"
        "</DefaultPrinter>\n"
        "<Printer PDF>\n"
        "DeviceURI cups-pdf:/\n"
        "Shared No\n"
        "</Printer>\n"
        "<Class all>\n"
        "</Class>\n");
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], (Printer{ "Office", true, true, "ipp://10.0.0.5/ipp/print", "HP LaserJet", "Second floor" }));
    EXPECT_EQ(list[1], (Printer{ "PDF", false, false, "cups-pdf:/", "", "" }));
}

TEST(SystemListsTest, SocketTableLinesKeepTheStoredAddressOrder)
{
    const QByteArray text =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000:0D3D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 12345 1\n"
        "   1: 0201A8C0:0050 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 777 1\n"
        "   2: short line\n";
    const QList<SocketRow> rows = parseSocketTable(text);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], (SocketRow{ 0, 3389, 0, 0, 0x0A, 12345 }));
    // 192.168.1.2 with its first octet in the lowest byte, as the kernel stores it.
    EXPECT_EQ(rows[1], (SocketRow{ 0x0201A8C0, 80, 0x0100007F, 50000, 0x01, 777 }));
}

TEST(SystemListsTest, RouteTableAndResolvConf)
{
    const QList<Route> list = parseRouteTable(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "bad\tline\n");
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], (Route{ "eth0", 0, 0x0101A8C0, 0, 100 }));
    EXPECT_EQ(list[1], (Route{ "eth0", 0x0001A8C0, 0, 0x00FFFFFF, 100 }));

    EXPECT_EQ(parseResolvConf("# generated\nnameserver 10.0.0.1\nsearch example.org\nnameserver  ::1 \n"),
              QStringList({ QStringLiteral("10.0.0.1"), QStringLiteral("::1") }));
}

} // namespace
} // namespace base::sys
