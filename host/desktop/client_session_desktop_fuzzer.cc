// Client messages come from the network: any bytes, and any sequence of configurations,
// extensions and input, must be handled without harm, and the frames that follow must still
// be scaled and encoded safely.

#include "base/desktop/frame_simple.h"
#include "host/desktop/client_session_desktop.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace host {

struct ClientSessionDesktopAccess
{
    static void run(const uint8_t* data, size_t size)
    {
        // No channel: the session has no type, so power actions are refused, and what it
        // would send is dropped.
        ClientSessionDesktop session(nullptr);

        // Up to four messages, each preceded by a one-byte length share of the input.
        size_t pos = 0;
        for (int i = 0; i < 4 && pos < size; ++i)
        {
            const size_t length = std::min<size_t>(size - pos - 1, data[pos] * 4u);
            ++pos;
            session.onReceived(QByteArray(reinterpret_cast<const char*>(data + pos),
                                          qsizetype(length)));
            pos += length;
        }

        static std::shared_ptr<base::FrameSimple> frame = []() {
            std::shared_ptr<base::FrameSimple> f = base::FrameSimple::create(QSize(64, 48));
            std::memset(f->frameData(), 0x5A, size_t(f->stride()) * 48);
            *f->updatedRegion() = QRegion(0, 0, 64, 48);
            return f;
        }();
        session.encodeScreen(frame, nullptr);
    }
};

} // namespace host

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzzer";
    static char* argv[] = { name, nullptr };
    static QCoreApplication application(argc, argv);
    host::ClientSessionDesktopAccess::run(data, size);
    return 0;
}
