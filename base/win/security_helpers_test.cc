#include "base/win/security_helpers.h"

#include "base/sys/identity.h"
#include "base/testing/test_support.h"
#include "base/win/scoped_impersonator.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(SecurityHelpersTest, IdentityOfTheProcess)
{
    QString sid;
    ASSERT_TRUE(currentUserSid(&sid));
    EXPECT_EQ(sid, QStringLiteral("S-1-22-1-%1").arg(sys::effectiveUserId()));
    EXPECT_EQ(isProcessElevated(), sys::effectiveUserId() == 0);
    EXPECT_TRUE(initializeComSecurity());
}

TEST(SecurityHelpersTest, ElevatedLaunchKeepsArgumentsApart)
{
    if (!isProcessElevated())
        GTEST_SKIP() << "an elevated launch would ask for a password here";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("out"));
    // One argument holding spaces and shell syntax must arrive as one argument, unchanged.
    const QString tricky = QStringLiteral("a b; touch %1/injected").arg(dir.path());
    ASSERT_TRUE(runElevated(QStringLiteral("/bin/sh"),
                            { QStringLiteral("-c"), QStringLiteral("printf %s \"$1\" > \"$2\""),
                              QStringLiteral("sh"), tricky, output }));
    ASSERT_TRUE(testing::waitUntil([&]() { return QFileInfo(output).size() == tricky.toUtf8().size(); }));
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), tricky);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("injected"))));
    EXPECT_FALSE(runElevated(QString(), {}));
}

TEST(SecurityHelpersTest, ImpersonationAppliesToFileAccess)
{
    if (!isProcessElevated())
        GTEST_SKIP() << "only root can take another user's ids";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);

    {
        ScopedImpersonator impersonator;
        EXPECT_FALSE(impersonator.loggedOnUser(sys::UserToken{}));
        ASSERT_TRUE(impersonator.loggedOnUser(sys::UserToken{ 65534, 65534 }));
        QFile file(dir.filePath(QStringLiteral("as-nobody")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        EXPECT_EQ(QFileInfo(file.fileName()).ownerId(), 65534u);
    }
    EXPECT_EQ(sys::threadFileUserId(), sys::effectiveUserId());
    QFile file(dir.filePath(QStringLiteral("as-self")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(QFileInfo(file.fileName()).ownerId(), sys::effectiveUserId());
}

} // namespace
} // namespace base
