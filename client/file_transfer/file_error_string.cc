#include "client/file_transfer/file_error_string.h"

#include <QCoreApplication>

namespace client {

QString fileErrorToString(proto::file_transfer::ErrorCode error_code)
{
    const char* text;
    switch (error_code)
    {
        case proto::file_transfer::ERROR_CODE_SUCCESS:
            text = QT_TRANSLATE_NOOP("FileError", "Successfully completed");
            break;
        case proto::file_transfer::ERROR_CODE_NO_LOGGED_ON_USER:
            text = QT_TRANSLATE_NOOP("FileError", "No logged in user");
            break;
        case proto::file_transfer::ERROR_CODE_INVALID_REQUEST:
            text = QT_TRANSLATE_NOOP("FileError", "Invalid request");
            break;
        case proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME:
            text = QT_TRANSLATE_NOOP("FileError", "Invalid directory or file name");
            break;
        case proto::file_transfer::ERROR_CODE_PATH_NOT_FOUND:
            text = QT_TRANSLATE_NOOP("FileError", "Path not found");
            break;
        case proto::file_transfer::ERROR_CODE_PATH_ALREADY_EXISTS:
            text = QT_TRANSLATE_NOOP("FileError", "Path already exists");
            break;
        case proto::file_transfer::ERROR_CODE_NO_DRIVES_FOUND:
            text = QT_TRANSLATE_NOOP("FileError", "No drives found");
            break;
        case proto::file_transfer::ERROR_CODE_DISK_FULL:
            text = QT_TRANSLATE_NOOP("FileError", "Disk full");
            break;
        case proto::file_transfer::ERROR_CODE_ACCESS_DENIED:
            text = QT_TRANSLATE_NOOP("FileError", "Access denied");
            break;
        case proto::file_transfer::ERROR_CODE_FILE_OPEN_ERROR:
            text = QT_TRANSLATE_NOOP("FileError", "Could not open file for reading");
            break;
        case proto::file_transfer::ERROR_CODE_FILE_CREATE_ERROR:
            text = QT_TRANSLATE_NOOP("FileError", "Could not create or replace file");
            break;
        case proto::file_transfer::ERROR_CODE_FILE_WRITE_ERROR:
            text = QT_TRANSLATE_NOOP("FileError", "Could not write to file");
            break;
        case proto::file_transfer::ERROR_CODE_FILE_READ_ERROR:
            text = QT_TRANSLATE_NOOP("FileError", "Could not read file");
            break;
        case proto::file_transfer::ERROR_CODE_DISK_NOT_READY:
            text = QT_TRANSLATE_NOOP("FileError", "Drive not ready");
            break;
        default:
            text = QT_TRANSLATE_NOOP("FileError", "Unknown error code");
            break;
    }
    return QCoreApplication::translate("FileError", text);
}

} // namespace client
