#include "router/sqlite_binders.h"

#include "base/logging.h"

#include <sqlite3.h>

#include <string>

namespace router {

namespace {

// True when SQLite took the value; else logs the refusal of |call| for parameter |index|. The
// text and blob writers log under their name in brackets (|tag|); the integer writers (null
// |tag|) keep their own, differently spaced line.
bool bound(int code, const char* call, int index, const char* tag)
{
    if (code == SQLITE_OK)
        return true;

    const QString error = QString::fromUtf8(sqlite3_errstr(code));
    if (tag)
    {
        LOG(ERROR) << (std::string("[") + tag + "] " + call + " failed: ").c_str() << error
                   << " (error code: " << code << ", column: " << index << ")";
    }
    else
    {
        LOG(ERROR) << (std::string(call) + " failed:").c_str() << error << "(error code:" << code
                   << "column:" << index << ")";
    }
    return false;
}

} // namespace

bool writeText(sqlite3_stmt* stmt, const QString& text, int index)
{
    const QByteArray utf8 = text.toUtf8();
    LOG(INFO) << "[writeText] Binding text: " << text << ", hex: " << utf8.toHex();
    return bound(sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()),
                                   SQLITE_TRANSIENT),
                 "sqlite3_bind_text", index, "writeText");
}

bool writeBlob(sqlite3_stmt* stmt, const QByteArray& blob, int index)
{
    return bound(sqlite3_bind_blob(stmt, index, blob.constData(), static_cast<int>(blob.size()),
                                   SQLITE_TRANSIENT),
                 "sqlite3_bind_blob", index, "writeBlob");
}

bool writeInt(sqlite3_stmt* stmt, int32_t value, int index)
{
    return bound(sqlite3_bind_int(stmt, index, value), "sqlite3_bind_int", index, nullptr);
}

bool writeInt64(sqlite3_stmt* stmt, int64_t value, int index)
{
    return bound(sqlite3_bind_int64(stmt, index, value), "sqlite3_bind_int64", index, nullptr);
}

} // namespace router
