// The mounted volumes a file-transfer peer may browse, read from the kernel's mount table
// (/proc/self/mountinfo) with a drive type each. Pseudo file systems (proc, sysfs, cgroups,
// device and debug file systems) and whatever is mounted under the system's own trees (/dev,
// /proc, /sys, /run: shared memory, runtime folders) are left out; "/" comes first as the root directory; a mount
// point mounted over several times appears once, with the type of its last mount. Callable from
// any thread.

#ifndef COMMON_FILE_TRANSFER_VOLUME_LIST_H
#define COMMON_FILE_TRANSFER_VOLUME_LIST_H

#include "proto/file_transfer.pb.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

namespace common {

struct Volume
{
    QString root_path;
    proto::file_transfer::DriveList::Item::Type type =
        proto::file_transfer::DriveList::Item::TYPE_UNKNOWN;

    bool operator==(const Volume& other) const = default;
};

// Whether the block device |major|:|minor| is removable media.
using RemovableCheck = std::function<bool(uint32_t major, uint32_t minor)>;

// The volumes of the mount table |mount_info| (the text of /proc/<pid>/mountinfo). Malformed
// lines are skipped.
QList<Volume> parseMountInfo(const QByteArray& mount_info, const RemovableCheck& is_removable);

// The volumes of this process's mount namespace; removable media from /sys/dev/block.
QList<Volume> mountedVolumes();

} // namespace common

#endif // COMMON_FILE_TRANSFER_VOLUME_LIST_H
