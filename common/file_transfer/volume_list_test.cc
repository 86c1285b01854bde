#include "common/file_transfer/volume_list.h"

#include <gtest/gtest.h>

namespace common {

void PrintTo(const Volume& volume, std::ostream* out)
{
    *out << volume.root_path.toStdString() << " type " << volume.type;
}

namespace {

using Item = proto::file_transfer::DriveList::Item;

TEST(VolumeListTest, MountTableGivesRealVolumesWithTypes)
{
    const QByteArray mount_info =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "23 28 0:22 / /sys rw,relatime - sysfs sysfs rw\n"
        "24 28 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,size=1k\n"
        "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"
        "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
        "31 26 0:28 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
        "50 28 8:17 / /media/usb\\040stick rw shared:5 - vfat /dev/sdb1 rw\n"
        "51 28 11:0 / /media/cd ro shared:6 master:1 - iso9660 /dev/sr0 ro\n"
        "52 28 0:50 / /net/share rw - nfs4 server:/share rw\n"
        "53 28 0:51 / /home/u/remote rw - fuse.sshfs u@h:/ rw\n"
        "54 28 8:2 / /data rw - ext4 /dev/sda2 rw\n"
        "55 28 0:52 / /ram rw - ramfs ramfs rw\n"
        "57 54 8:3 / /data rw - xfs /dev/sda3 rw\n"
        "58 28 0:53 / /data rw - tmpfs tmpfs rw\n"
        "60 28 0:25 / /run rw,nosuid - tmpfs tmpfs rw\n"
        "61 60 0:26 / /run/lock rw - tmpfs tmpfs rw\n"
        "62 60 0:27 / /run/user/1000 rw - tmpfs tmpfs rw\n"
        "63 23 0:28 / /sys/fs/cgroup ro - tmpfs tmpfs ro\n"
        "64 28 0:29 / /tmp rw - tmpfs tmpfs rw\n"
        "65 28 0:30 / /runner rw - ext4 /dev/sdc1 rw\n"
        "66 60 8:33 / /run/media/u/STICK rw,nosuid - vfat /dev/sdc1 rw\n"
        "67 60 0:31 / /run/mediaplayer rw - tmpfs tmpfs rw\n"
        "garbage line\n"
        "56 28 x / /bad rw - ext4 /dev/sda3 rw\n"
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";

    const auto is_removable = [](uint32_t major, uint32_t minor) {
        return major == 8 && (minor == 17 || minor == 33);
    };
    const QList<Volume> expected = {
        { QStringLiteral("/"), Item::TYPE_ROOT_DIRECTORY },
        { QStringLiteral("/media/usb stick"), Item::TYPE_REMOVABLE },
        { QStringLiteral("/media/cd"), Item::TYPE_CDROM },
        { QStringLiteral("/net/share"), Item::TYPE_REMOTE },
        { QStringLiteral("/home/u/remote"), Item::TYPE_REMOTE },
        { QStringLiteral("/data"), Item::TYPE_RAM },
        { QStringLiteral("/ram"), Item::TYPE_RAM },
        { QStringLiteral("/tmp"), Item::TYPE_RAM },
        { QStringLiteral("/runner"), Item::TYPE_FIXED },
        { QStringLiteral("/run/media/u/STICK"), Item::TYPE_REMOVABLE },
    };
    EXPECT_EQ(parseMountInfo(mount_info, is_removable), expected);
}

TEST(VolumeListTest, EmptyOrPseudoOnlyTableGivesNothing)
{
    EXPECT_TRUE(parseMountInfo(QByteArray(), nullptr).isEmpty());
    EXPECT_TRUE(parseMountInfo("22 28 0:21 / /proc rw - proc proc rw\n", nullptr).isEmpty());
}

TEST(VolumeListTest, ThisProcessHasTheRootVolume)
{
    const QList<Volume> volumes = mountedVolumes();
    ASSERT_FALSE(volumes.isEmpty());
    EXPECT_EQ(volumes.first().root_path, QStringLiteral("/"));
}

} // namespace
} // namespace common
