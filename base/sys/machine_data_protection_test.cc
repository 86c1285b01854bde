#include "base/sys/machine_data_protection.h"

#include "base/sys/scoped_sys_root.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace base::sys {
namespace {

TEST(MachineDataProtectionTest, RoundTripAndForms)
{
    ScopedSysRoot root;
    ASSERT_TRUE(root.isValid());
    EXPECT_FALSE(QFile::exists(machineKeyFilePath()));

    const QString secret = QString::fromUtf8("pässwörd 1");
    const QString sealed = protectMachineScope(secret);
    ASSERT_TRUE(sealed.startsWith(QStringLiteral("kp1:")));
    EXPECT_FALSE(sealed.contains(QStringLiteral("pässwörd")));
    EXPECT_EQ(unprotectMachineScope(sealed), std::optional<QString>(secret));
    // A fresh nonce each time.
    EXPECT_NE(protectMachineScope(secret), sealed);
    // Nothing to hide in an empty value: it stays empty.
    EXPECT_EQ(protectMachineScope(QString()), QString());

    // The key and its folder are their owner's alone.
    EXPECT_EQ(QFileInfo(machineKeyFilePath()).permissions() & 0x0FFF, QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(QFileInfo(QFileInfo(machineKeyFilePath()).absolutePath()).permissions() & 0x0FFF,
              QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);

    struct Case
    {
        const char* name;
        QString stored;
        std::optional<QString> expected;
    } const cases[] = {
        { "plain value of an older file", QStringLiteral("plain"), std::nullopt },
        { "empty value", QString(), std::nullopt },
        { "not base64", QStringLiteral("kp1:***"), QString() },
        { "too short", QStringLiteral("kp1:AAAA"), QString() },
        { "tampered", sealed.left(sealed.size() - 4) + QStringLiteral("AAAA"), QString() },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unprotectMachineScope(c.stored), c.expected);
    }
}

// The service makes the key at its start, before the router's and the relay's settings make
// the folder; a key an older version left open to everyone is closed on the next start.
TEST(MachineDataProtectionTest, KeyAndFolderModesDoNotDependOnWhoComesFirst)
{
    ScopedSysRoot root;
    ASSERT_TRUE(root.isValid());
    const QString folder = QFileInfo(machineKeyFilePath()).absolutePath();
    ASSERT_FALSE(QFileInfo::exists(folder));
    ASSERT_TRUE(ensureMachineKey());
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0FFF, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    EXPECT_EQ(QFileInfo(machineKeyFilePath()).permissions() & 0x0FFF, QFile::ReadUser | QFile::WriteUser);

    const QString sealed = protectMachineScope(QStringLiteral("secret"));
    ASSERT_TRUE(QFile::setPermissions(machineKeyFilePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                                QFile::ReadOther));
    ASSERT_TRUE(ensureMachineKey());
    EXPECT_EQ(QFileInfo(machineKeyFilePath()).permissions() & 0x0FFF, QFile::ReadUser | QFile::WriteUser);
    // The same key: what it sealed still opens.
    EXPECT_EQ(unprotectMachineScope(sealed), std::optional<QString>(QStringLiteral("secret")));
}

TEST(MachineDataProtectionTest, AnotherMachinesKeyOpensNothing)
{
    QString sealed;
    {
        ScopedSysRoot first;
        sealed = protectMachineScope(QStringLiteral("secret"));
        ASSERT_FALSE(sealed.isEmpty());
    }
    ScopedSysRoot second;
    // No key at all here: nothing opens and no key is made by reading.
    EXPECT_EQ(unprotectMachineScope(sealed), std::optional<QString>(QString()));
    EXPECT_FALSE(QFile::exists(machineKeyFilePath()));
    ASSERT_TRUE(ensureMachineKey());
    EXPECT_EQ(unprotectMachineScope(sealed), std::optional<QString>(QString()));
}

TEST(MachineDataProtectionTest, DamagedKeyIsNeverReplaced)
{
    ScopedSysRoot root;
    ASSERT_TRUE(ensureMachineKey());
    QFile file(machineKeyFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("short");
    file.close();

    EXPECT_FALSE(ensureMachineKey());
    EXPECT_TRUE(protectMachineScope(QStringLiteral("x")).isEmpty());
    file.open(QIODevice::ReadOnly);
    EXPECT_EQ(file.readAll(), QByteArray("short"));
}

} // namespace
} // namespace base::sys
