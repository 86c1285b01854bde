#include "host/system_info/client_session_system_info.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "host/system_info/system_info.h"
#include "proto/system_info.pb.h"

namespace host {

ClientSessionSystemInfo::ClientSessionSystemInfo(base::TcpChannel* channel)
    : ClientSession(channel)
{
    LOG(INFO) << "Ctor";
}

ClientSessionSystemInfo::~ClientSessionSystemInfo()
{
    LOG(INFO) << "Dtor";
}

void ClientSessionSystemInfo::onStarted()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Session started";
}

void ClientSessionSystemInfo::onReceived(const QByteArray& buffer)
{
    DCHECK_ON_OWN_THREAD(this);
    proto::system_info::SystemInfoRequest request;
    if (!request.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Unable to parse system info request";
        return;
    }

    proto::system_info::SystemInfo system_info;
    fillSystemInfo(request, &system_info);

    const std::string reply = system_info.SerializeAsString();
    sendMessage(QByteArray(reply.data(), static_cast<qsizetype>(reply.size())));
}

void registerSystemInfoClientSessions()
{
    ClientSession::setCreator(proto::peer::SESSION_TYPE_SYSTEM_INFO, [](base::TcpChannel* channel) -> ClientSession* {
        return new ClientSessionSystemInfo(channel);
    });
}

} // namespace host
