// Small helpers of the emulated backends: how their JSON state files are written and read (as
// every store file: atomically, so a reader sees the old or the new content, never a mix), a
// lock around a read-change-write cycle, and the liveness of a recorded process.

#ifndef BASE_SYS_STATE_FILE_H
#define BASE_SYS_STATE_FILE_H

#include "base/sys/store_file.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdint>

namespace base::sys {

// A state file of the emulated system is readable by everyone, is not synced (it survives no power
// cut that matters) and leaves the report of a failure to its caller, from errno.
inline constexpr StoreWriteOptions kEmulatedStateWrite{ 0644, false, false, false, true };

// Its content: empty when the file is missing, above |max_size| bytes or not a JSON object,
// without a log line (the caller decides what an empty state means).
QJsonObject readEmulatedState(const QString& path, qint64 max_size = 4 * 1024 * 1024);

// An exclusive advisory lock on "<path>.lock", held for the object's lifetime, that
// serialises read-change-write cycles of one state file between processes.
class FileLock
{
public:
    explicit FileLock(const QString& path);
    ~FileLock();

private:
    int fd_ = -1;
    Q_DISABLE_COPY_MOVE(FileLock)
};

// True while process |pid| exists and has not ended (a zombie counts as ended).
bool isProcessAlive(int64_t pid);

} // namespace base::sys

#endif // BASE_SYS_STATE_FILE_H
