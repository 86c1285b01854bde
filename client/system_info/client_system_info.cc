#include "client/system_info/client_system_info.h"

#include "base/logging.h"
#include "base/proto_helpers.h"

namespace client {

ClientSystemInfo::ClientSystemInfo(QObject* parent)
    : Client(parent)
{
    LOG(INFO) << "Ctor";
}

ClientSystemInfo::~ClientSystemInfo()
{
    LOG(INFO) << "Dtor";
}

void ClientSystemInfo::onSystemInfoRequest(const proto::system_info::SystemInfoRequest& request)
{
    sendMessage(base::protoToBytes(request));
}

void ClientSystemInfo::onSessionStarted()
{
    LOG(INFO) << "System info session started";
}

void ClientSystemInfo::onSessionMessageReceived(const QByteArray& buffer)
{
    proto::system_info::SystemInfo system_info;
    if (!system_info.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Unable to parse system info";
        return;
    }
    Q_EMIT sig_systemInfo(system_info);
}

void ClientSystemInfo::onSessionMessageWritten(size_t /* pending */)
{
    // Nothing to do.
}

} // namespace client
