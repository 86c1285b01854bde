// The user text of each file-transfer error code, shared by the file-transfer window, its panels
// and the copy and remove dialogs. Translated in the context "FileError". Any thread.

#ifndef CLIENT_FILE_TRANSFER_FILE_ERROR_STRING_H
#define CLIENT_FILE_TRANSFER_FILE_ERROR_STRING_H

#include "proto/file_transfer.pb.h"

#include <QString>

namespace client {

// "Unknown error code" for ERROR_CODE_UNKNOWN and any value outside the enumeration.
QString fileErrorToString(proto::file_transfer::ErrorCode error_code);

} // namespace client

#endif // CLIENT_FILE_TRANSFER_FILE_ERROR_STRING_H
