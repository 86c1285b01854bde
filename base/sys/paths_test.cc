#include "base/sys/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace base::sys {
namespace {

uint32_t modeOf(const QString& path)
{
    struct stat st;
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0xFFFFFFFF;
    return st.st_mode & 07777;
}

class PrivateDirectoryTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    QString makeDirectory(const char* name, uint32_t mode) const
    {
        QString folder = path(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_EQ(chmod(QFile::encodeName(folder).constData(), mode), 0);
        return folder;
    }

    QTemporaryDir dir_;
};

TEST_F(PrivateDirectoryTest, MakesOwnFoldersPrivateAndRefusesOthers)
{
    const QString target = makeDirectory("target", 0755);
    const QString link = path("link");
    ASSERT_TRUE(QFile::link(target, link));
    QFile file(path("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    struct Case
    {
        const char* name;
        QString folder;
        bool made;
    } const cases[] = {
        { "missing, with missing parents", path("a/b/c"), true },
        { "own folder with wider rights", makeDirectory("wide", 0777), true },
        { "symbolic link to a folder", link, false },
        { "regular file", path("file"), false },
        { "empty path", QString(), false },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(makePrivateDirectory(c.folder), c.made);
        if (c.made)
        {
            EXPECT_EQ(modeOf(c.folder), 0700u);
        }
    }
    // Nothing went through the link.
    EXPECT_EQ(modeOf(target), 0755u);
}

TEST_F(PrivateDirectoryTest, TrustedDirectoryIsOwnRealAndNotWritableByOthers)
{
    const QString target = makeDirectory("target", 0700);
    const QString link = path("link");
    ASSERT_TRUE(QFile::link(target, link));

    struct Case
    {
        const char* name;
        QString folder;
        bool trusted;
    } const cases[] = {
        { "private", target, true },
        { "readable by others", makeDirectory("readable", 0755), true },
        { "writable by the group", makeDirectory("group", 0770), false },
        { "writable by everyone", makeDirectory("everyone", 0777), false },
        { "symbolic link to a private folder", link, false },
        { "missing", path("missing"), false },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isTrustedDirectory(c.folder), c.trusted);
    }

    if (geteuid() == 0)
    {
        const QString foreign = makeDirectory("foreign", 0700);
        ASSERT_EQ(chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        EXPECT_FALSE(isTrustedDirectory(foreign));
        EXPECT_FALSE(makePrivateDirectory(foreign));
    }
}

} // namespace
} // namespace base::sys
