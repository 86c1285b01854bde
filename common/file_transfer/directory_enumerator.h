// A one-pass walk over the entries of one directory, without "." and "..", in the order the
// file system delivers them (hidden entries included). A symbolic link to a file is reported as
// that file; a link to a folder, and a dangling link, are reported as the link itself, never as
// a folder, so a walk through listings never leaves the tree it started in. Made for one request
// and dropped after it.

#ifndef COMMON_FILE_TRANSFER_DIRECTORY_ENUMERATOR_H
#define COMMON_FILE_TRANSFER_DIRECTORY_ENUMERATOR_H

#include <QString>

#include <cstdint>

namespace common {

class DirectoryEnumerator
{
public:
    // Opens |path| and moves to its first entry. When the directory cannot be opened, logs
    // "Unable to get file list for" with the reason, and hasError() is true.
    explicit DirectoryEnumerator(const QString& path);
    ~DirectoryEnumerator();

    bool hasError() const { return error_; }
    bool isAtEnd() const;
    void advance();

    // The current entry; valid while !isAtEnd().
    const QString& name() const { return name_; }
    uint64_t size() const { return size_; }
    // Last modification, seconds since 1970-01-01 UTC.
    int64_t modificationTime() const { return modification_time_; }
    bool isDirectory() const { return is_directory_; }

private:
    void readEntry();

    // The open directory stream (a DIR*), null at the end.
    void* dir_ = nullptr;
    bool error_ = false;
    QString name_;
    uint64_t size_ = 0;
    int64_t modification_time_ = 0;
    bool is_directory_ = false;

    Q_DISABLE_COPY_MOVE(DirectoryEnumerator)
};

} // namespace common

#endif // COMMON_FILE_TRANSFER_DIRECTORY_ENUMERATOR_H
