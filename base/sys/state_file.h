// Small helpers of the emulated backends: JSON state files written atomically (a reader sees
// the old or the new content, never a mix) and the liveness of a recorded process.

#ifndef BASE_SYS_STATE_FILE_H
#define BASE_SYS_STATE_FILE_H

#include <QJsonDocument>
#include <QString>

#include <cstdint>

namespace base::sys {

// Reads a JSON file of at most |max_size| bytes. A missing, oversized or malformed file gives
// a null document.
QJsonDocument readJsonFile(const QString& path, qint64 max_size = 4 * 1024 * 1024);

// Writes |document| to |path| through a temporary file and a rename, creating the folder.
// |mode| is the file's permission bits. On failure errno says why.
bool writeJsonFile(const QString& path, const QJsonDocument& document, uint32_t mode = 0644);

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
