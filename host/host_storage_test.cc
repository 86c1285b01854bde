#include "host/host_storage.h"

#include "base/sys/scoped_sys_root.h"
#include "base/xml_settings_format.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace host {
namespace {

class HostStorageTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }
    base::sys::ScopedSysRoot root_;
};

TEST_F(HostStorageTest, ValuesRoundTripAndDefaults)
{
    EXPECT_EQ(HostStorage::filePath(), root_.path() + "/var/lib/kelto/host_storage.json");
    {
        HostStorage storage;
        EXPECT_EQ(storage.hostId(), 0u);
        EXPECT_TRUE(storage.hostKey().isEmpty());
        EXPECT_EQ(storage.lastUpdateCheck(), 0);
        EXPECT_FALSE(storage.isBootToSafeMode());
        EXPECT_TRUE(storage.uiChannelId().isEmpty());

        storage.setHostId(0xFFFFFFFFFFFFull);
        storage.setHostKey(QByteArray("\x00\x01key", 5));
        storage.setLastUpdateCheck(1765000000);
        storage.setBootToSafeMode(true);
        storage.setUiChannelId("123.4.567");
    }
    HostStorage storage;
    EXPECT_EQ(storage.hostId(), 0xFFFFFFFFFFFFull);
    EXPECT_EQ(storage.hostKey(), QByteArray("\x00\x01key", 5));
    EXPECT_EQ(storage.lastUpdateCheck(), 1765000000);
    EXPECT_TRUE(storage.isBootToSafeMode());
    EXPECT_EQ(storage.uiChannelId(), "123.4.567");
}

TEST_F(HostStorageTest, HostKeyStaysPrivateAndTheChannelIdIsPublic)
{
    // The router's and relay's keys live beside the store: its folder is closed to other users.
    ASSERT_TRUE(QDir().mkpath(HostStorage::folderPath()));
    ASSERT_TRUE(QFile::setPermissions(HostStorage::folderPath(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    {
        HostStorage storage;
        storage.setHostKey("secret key");
        storage.setUiChannelId("1.2.3");
        storage.sync();
    }
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(HostStorage::filePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    ASSERT_EQ(::stat(QFile::encodeName(HostStorage::uiChannelIdFilePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Every user reaches the mirror.
    const QString mirror_folder = QFileInfo(HostStorage::uiChannelIdFilePath()).absolutePath();
    ASSERT_TRUE(mirror_folder.startsWith(root_.path() + QLatin1Char('/')));
    for (QString folder = mirror_folder; folder != root_.path(); folder = QFileInfo(folder).absolutePath())
    {
        SCOPED_TRACE(folder.toStdString());
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0005, 0005u);
    }

    // A process that cannot read the store still finds the channel id.
    ASSERT_TRUE(QFile::remove(HostStorage::filePath()));
    EXPECT_EQ(HostStorage().uiChannelId(), "1.2.3");
}

TEST_F(HostStorageTest, LegacyStoreIsCopiedWhileTheStoreIsEmpty)
{
    ASSERT_TRUE(QDir().mkpath(HostStorage::folderPath()));
    {
        QSettings legacy(HostStorage::legacyFilePath(), base::XmlSettingsFormat::format());
        // A registered host's store: its ID with the key it goes with.
        legacy.setValue("host_id", 42);
        legacy.setValue("host_key", QByteArray(32, 'k'));
        legacy.setValue("ui_channel_id", "9.9.9");
    }
    EXPECT_EQ(HostStorage().hostId(), 42u);

    // Later openings read the new store only.
    {
        QSettings legacy(HostStorage::legacyFilePath(), base::XmlSettingsFormat::format());
        legacy.setValue("host_id", 43);
    }
    EXPECT_EQ(HostStorage().hostId(), 42u);
    EXPECT_TRUE(QFile::exists(HostStorage::legacyFilePath()));

    // An emptied store takes the legacy keys again.
    ASSERT_TRUE(QFile::remove(HostStorage::filePath()));
    EXPECT_EQ(HostStorage().hostId(), 43u);
}

} // namespace
} // namespace host
