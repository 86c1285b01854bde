// Feeds the file agent a sequence of client requests, as its socket would. Every path in them
// is replaced by one of a few names inside a private temporary folder, so the run exercises the
// worker's state (uploads, downloads, packets in any order) without touching other files.
// Input: requests, each preceded by its length as two little-endian bytes.

#include "host/file_transfer/file_agent.h"

#include "proto/file_transfer.pb.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <functional>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

const QTemporaryDir& sandbox()
{
    static const QTemporaryDir dir;
    return dir;
}

std::string sandboxed(const std::string& path)
{
    static const char* const kNames[] = { "", "a", "b", "d", "d/a", "d/b", "missing/x", "A" };
    const size_t index = std::hash<std::string>()(path) % (sizeof(kNames) / sizeof(kNames[0]));
    return QString(sandbox().path() + QLatin1Char('/') + QLatin1String(kNames[index])).toStdString();
}

void confine(proto::file_transfer::Request* request)
{
    if (request->has_file_list_request())
        request->mutable_file_list_request()->set_path(sandboxed(request->file_list_request().path()));
    if (request->has_create_directory_request())
        request->mutable_create_directory_request()->set_path(sandboxed(request->create_directory_request().path()));
    if (request->has_rename_request())
    {
        auto* rename = request->mutable_rename_request();
        rename->set_old_name(sandboxed(rename->old_name()));
        rename->set_new_name(sandboxed(rename->new_name()));
    }
    if (request->has_remove_request())
        request->mutable_remove_request()->set_path(sandboxed(request->remove_request().path()));
    if (request->has_download_request())
        request->mutable_download_request()->set_path(sandboxed(request->download_request().path()));
    if (request->has_upload_request())
        request->mutable_upload_request()->set_path(sandboxed(request->upload_request().path()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = []() {
        qInstallMessageHandler(&dropMessage);
        return true;
    }();
    if (!quiet || !sandbox().isValid())
        return 0;

    host::FileAgent agent;
    size_t offset = 0;
    while (offset + 2 <= size)
    {
        const size_t length = data[offset] | (static_cast<size_t>(data[offset + 1]) << 8);
        offset += 2;
        if (length > size - offset)
            break;
        const QByteArray buffer(reinterpret_cast<const char*>(data + offset), static_cast<qsizetype>(length));
        offset += length;

        proto::file_transfer::Request request;
        if (!request.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
        {
            // Whatever does not parse must get no reply.
            if (!agent.replyTo(buffer).isEmpty())
                std::abort();
            continue;
        }
        confine(&request);
        const QByteArray reply = agent.replyTo(QByteArray::fromStdString(request.SerializeAsString()));
        // Every request is answered, with something a channel can carry.
        if (reply.isEmpty())
            std::abort();
    }
    return 0;
}
