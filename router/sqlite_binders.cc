#include "router/sqlite_binders.h"

#include "base/logging.h"

#include <sqlite3.h>

namespace router {

bool writeText(sqlite3_stmt* stmt, const QString& text, int index)
{
    const QByteArray utf8 = text.toUtf8();
    LOG(INFO) << "[writeText] Binding text: " << text << ", hex: " << utf8.toHex();
    const int code = sqlite3_bind_text(stmt, index, utf8.constData(),
                                       static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
    {
        LOG(ERROR) << "[writeText] sqlite3_bind_text failed: " << QString::fromUtf8(sqlite3_errstr(code))
                   << " (error code: " << code << ", column: " << index << ")";
        return false;
    }
    return true;
}

bool writeBlob(sqlite3_stmt* stmt, const QByteArray& blob, int index)
{
    const int code = sqlite3_bind_blob(stmt, index, blob.constData(),
                                       static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
    {
        LOG(ERROR) << "[writeBlob] sqlite3_bind_blob failed: " << QString::fromUtf8(sqlite3_errstr(code))
                   << " (error code: " << code << ", column: " << index << ")";
        return false;
    }
    return true;
}

bool writeInt(sqlite3_stmt* stmt, int32_t value, int index)
{
    const int code = sqlite3_bind_int(stmt, index, value);
    if (code != SQLITE_OK)
    {
        LOG(ERROR) << "sqlite3_bind_int failed:" << QString::fromUtf8(sqlite3_errstr(code)) << "(error code:" << code
                   << "column:" << index << ")";
        return false;
    }
    return true;
}

bool writeInt64(sqlite3_stmt* stmt, int64_t value, int index)
{
    const int code = sqlite3_bind_int64(stmt, index, value);
    if (code != SQLITE_OK)
    {
        LOG(ERROR) << "sqlite3_bind_int64 failed:" << QString::fromUtf8(sqlite3_errstr(code)) << "(error code:" << code
                   << "column:" << index << ")";
        return false;
    }
    return true;
}

} // namespace router
