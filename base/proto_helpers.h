// Small conversions shared by the host, client, router and address-book code: telling host
// IDs from addresses, the text of a host ID, one-shot serialisation of a message and the
// protocol form of a program version. Free functions without state; any thread.

#ifndef BASE_PROTO_HELPERS_H
#define BASE_PROTO_HELPERS_H

#include "proto/peer.pb.h"

#include <QByteArray>
#include <QString>
#include <QVersionNumber>

#include <cstdint>

namespace google::protobuf {
class MessageLite;
} // namespace google::protobuf

namespace base {

// A host ID given by a router; 0 means none.
using HostId = uint64_t;

// True when every character is a decimal digit in any script (QChar::isDigit); true for an
// empty string. An address made only of digits is a host ID.
bool isAllDigits(const QString& text);

// The host ID in decimal; an empty string for 0.
QString hostIdToText(HostId host_id);

// The serialised bytes of |message|; an empty array when its serialised size is 0.
QByteArray protoToBytes(const google::protobuf::MessageLite& message);

// major.minor.patch with revision 0. Any number of segments other than three gives an empty
// message and an error log line.
proto::peer::Version versionToProto(const QVersionNumber& version);

} // namespace base

#endif // BASE_PROTO_HELPERS_H
