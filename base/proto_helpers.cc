#include "base/proto_helpers.h"

#include "base/logging.h"

#include <google/protobuf/message_lite.h>

namespace base {

bool isAllDigits(const QString& text)
{
    for (const QChar ch : text)
    {
        if (!ch.isDigit())
            return false;
    }
    return true;
}

QString hostIdToText(HostId host_id)
{
    if (host_id == 0)
        return QString();
    return QString::number(host_id);
}

QByteArray protoToBytes(const google::protobuf::MessageLite& message)
{
    const size_t size = message.ByteSizeLong();
    if (size == 0)
        return QByteArray();

    // Protobuf refuses messages of 2 GiB and more, so the size always fits a QByteArray.
    QByteArray buffer(static_cast<qsizetype>(size), Qt::Uninitialized);
    message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(buffer.data()));
    return buffer;
}

proto::peer::Version versionToProto(const QVersionNumber& version)
{
    proto::peer::Version result;
    if (version.segmentCount() != 3)
    {
        LOG(ERROR) << "Invalid version segments count:" << version.segmentCount();
        return result;
    }
    result.set_major(static_cast<uint32_t>(version.majorVersion()));
    result.set_minor(static_cast<uint32_t>(version.minorVersion()));
    result.set_patch(static_cast<uint32_t>(version.microVersion()));
    return result;
}

} // namespace base
