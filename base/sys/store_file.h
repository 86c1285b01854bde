// The one way a store writes and reads the file that keeps its state (settings, keys, host
// registrations, reports). A write goes to a temporary file beside the target, every write and
// the flush are checked, the data is synced to disk, the temporary file is renamed over the
// target and the folder is synced: whatever fails (a full disk, a read-only folder, a kill in
// the middle), the file holds its old bytes or its new bytes, never a mix or nothing. A failure
// is logged as an ERROR naming the file and its cause and the write returns false.
//
// A symbolic link in place of the file is refused rather than written through (it could send a
// private key anywhere), and so is anything that is not a regular file. Reads refuse files above
// a size no store reaches, so a huge file is an error naming it, not minutes of reading.

#ifndef BASE_SYS_STORE_FILE_H
#define BASE_SYS_STORE_FILE_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>

namespace base::sys {

// No state file of the suite comes near this size.
inline constexpr qint64 kMaxStoreFileSize = 16 * 1024 * 1024;

struct StoreWriteOptions
{
    // Permission bits of the file (applied to the temporary file before the first byte).
    uint32_t mode = 0600;
    // An existing file keeps its own permission bits instead of |mode|.
    bool keep_mode = false;
    // An existing file keeps its group (a new file gets the creator's).
    bool keep_group = false;
    // The file and its folder are synced to disk. Files that describe an emulated system skip it:
    // tests write them often, and no power cut has to be survived.
    bool sync = true;
    // The caller reports a failure itself (from errno): nothing is logged.
    bool quiet = false;
};

// Replaces the content of |path| by |data| as described above. On failure the old file is left
// byte for byte, |error| (when given) holds the cause, e.g. "No space left on device", and errno
// the system's error where there was one.
bool writeStoreFile(const QString& path, const QByteArray& data, const StoreWriteOptions& options = {},
                    QString* error = nullptr);

enum class StoreRead
{
    OK,      // |data| holds the file.
    ABSENT,  // No file (nor a link) by that name.
    FAILED   // It exists but cannot be read, is not a regular file or is too large (logged).
};

// Reads the whole file, refusing one above |max_size| bytes. A failure is logged as an ERROR
// naming the file unless |quiet|; |error| (when given) holds the cause.
StoreRead readStoreFile(const QString& path, QByteArray* data, QString* error = nullptr,
                        qint64 max_size = kMaxStoreFileSize, bool quiet = false);

// Writes |object| as indented JSON the way writeStoreFile() writes, first creating the folder of
// |path| (errno ENOTDIR when a file stands in its place).
bool writeJsonObjectFile(const QString& path, const QJsonObject& object,
                         const StoreWriteOptions& options = {}, QString* error = nullptr);

// Reads a store file that holds one JSON object. FAILED (logged as an ERROR naming the file unless
// |quiet|, |error| set) when it exists but is empty, unreadable, above |max_size| bytes or not a
// JSON object; |object| is then empty, as for ABSENT.
StoreRead readJsonObjectFile(const QString& path, QJsonObject* object, QString* error = nullptr,
                             qint64 max_size = kMaxStoreFileSize, bool quiet = false);

// Checks that |path| may be replaced by a store: absent or a regular file, not a symbolic link.
bool isReplaceableStoreFile(const QString& path, QString* error = nullptr);

// True when this process may create files in the folder of |path| (decided by the effective
// user, as the write would be); otherwise |error| says why. For callers that tell "cannot open"
// from "cannot write".
bool mayCreateBeside(const QString& path, QString* error = nullptr);

// Copies of one store kept aside at most: the oldest beyond them go when another is kept.
inline constexpr int kMaxKeptDamagedCopies = 5;

// Keeps a file that exists but cannot be used aside as "<path>.damaged-<UTC time>" (renamed, so
// its bytes stay as they were) and logs an ERROR naming both and |reason|; of the copies of
// |path| kept so, the newest kMaxKeptDamagedCopies stay (each removal is logged). Returns the
// new path, empty when the file could not be moved (also logged).
QString keepDamagedFile(const QString& path, const QString& reason);

// Makes a rename in the folder of |path| durable. False (with errno) when the folder could not
// be synced.
bool syncFolderOf(const QString& path);

} // namespace base::sys

#endif // BASE_SYS_STORE_FILE_H
