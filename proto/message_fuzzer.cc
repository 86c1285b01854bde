// Parses arbitrary bytes as each envelope that arrives from outside the process and prints
// whatever parsed, so that the printers meet every shape of input a peer can send.

#include "proto/desktop.pb.h"
#include "proto/file_transfer.pb.h"
#include "proto/internal_desktop.pb.h"
#include "proto/internal_ui.pb.h"
#include "proto/key_exchange.pb.h"
#include "proto/port_forwarding.pb.h"
#include "proto/relay.pb.h"
#include "proto/router_admin.pb.h"
#include "proto/router_peer.pb.h"
#include "proto/router_relay.pb.h"
#include "proto/system_info.pb.h"
#include "proto/task_manager.pb.h"
#include "proto/text_chat.pb.h"

#include <QDebug>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

template <typename T>
void parseAndPrint(const uint8_t* data, size_t size)
{
    T message;
    if (!message.ParseFromArray(data, static_cast<int>(size)))
        return;
    QString text;
    QDebug(&text) << message;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    parseAndPrint<proto::desktop::HostToClient>(data, size);
    parseAndPrint<proto::desktop::ClientToHost>(data, size);
    parseAndPrint<proto::key_exchange::ClientHello>(data, size);
    parseAndPrint<proto::key_exchange::SessionResponse>(data, size);
    parseAndPrint<proto::relay::PeerToRelay>(data, size);
    parseAndPrint<proto::router::PeerToRouter>(data, size);
    parseAndPrint<proto::router::RelayToRouter>(data, size);
    parseAndPrint<proto::router::AdminToRouter>(data, size);
    parseAndPrint<proto::text_chat::TextChat>(data, size);
    parseAndPrint<proto::port_forwarding::ClientToHost>(data, size);
    parseAndPrint<proto::internal::UiToService>(data, size);
    parseAndPrint<proto::internal::DesktopToService>(data, size);
    parseAndPrint<proto::file_transfer::Request>(data, size);
    parseAndPrint<proto::task_manager::ClientToHost>(data, size);
    parseAndPrint<proto::system_info::SystemInfo>(data, size);
    return 0;
}
