// The file group descriptor of a peer's clipboard file list: the little-endian block that
// describes every listed file and directory to programs that paste virtual files (a 32-bit
// count, then one 592-byte descriptor per item in list order), and the conversions between Unix
// seconds and the 100-nanosecond file times it carries.

#ifndef COMMON_FILE_GROUP_DESCRIPTOR_H
#define COMMON_FILE_GROUP_DESCRIPTOR_H

#include "proto/desktop.pb.h"

#include <QByteArray>

#include <cstdint>

namespace common {

inline constexpr int kFileDescriptorSize = 592;
// Characters of a path kept in a descriptor, before its terminating NUL.
inline constexpr int kMaxDescriptorPathLength = 259;

QByteArray buildFileGroupDescriptor(const proto::desktop::ClipboardEvent::FileList& list);

// A negative time gives 0.
uint64_t unixToFiletime(int64_t seconds);
int64_t filetimeToUnix(uint64_t filetime);

} // namespace common

#endif // COMMON_FILE_GROUP_DESCRIPTOR_H
