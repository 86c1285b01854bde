// The picture into which the desktop session decodes the remote screen and from which its
// window paints, screenshots are saved and the recording encodes. The session thread writes it
// while the GUI thread reads it, so every access goes through the frame's own lock: the decoder
// holds it for one decode, readers for one read (a paint, a copy).
//
//   // GUI thread, after sig_drawFrame:
//   if (auto* desktop_frame = client::DesktopFrame::cast(frame.get())) {
//       client::DesktopFrame::Lock lock(*desktop_frame);
//       painter.drawImage(target, desktop_frame->constImage(), source);
//   }
//
// The pixels are 32-bit RGB (QImage::Format_RGB32), stride width × 4, in one heap buffer of
// width × 4 × height + 128 bytes that the image frees when it goes.

#ifndef CLIENT_DESKTOP_DESKTOP_FRAME_H
#define CLIENT_DESKTOP_DESKTOP_FRAME_H

#include "base/codec/video_format_check.h"
#include "base/desktop/frame.h"

#include <QImage>
#include <QRegion>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace client {

class DesktopFrame final : public base::Frame
{
public:
    ~DesktopFrame() final;

    // Allocates a buffer for |size| with |allocate|, which hands out new[] memory (new[]
    // without throwing by default). Null when a side is outside 1..kMaxSide or the buffer
    // cannot be had.
    using Allocator = std::function<uint8_t*(size_t size)>;
    static std::unique_ptr<DesktopFrame> create(const QSize& size,
                                                const Allocator& allocate = Allocator());

    // width × 4 × height + 128, in 64-bit arithmetic; 0 for a side outside 1..kMaxSide.
    static uint64_t bufferSize(const QSize& size);

    // The DesktopFrame behind a frame of the desktop session; null for any other frame.
    static DesktopFrame* cast(base::Frame* frame);

    // The picture; read it only while holding a Lock.
    const QImage& constImage() const { return image_; }

    // The area (frame coordinates) that decoding changed since the window last took it, so
    // that only that area is repainted. Both only while holding a Lock.
    void addChangedRegion(const QRegion& region) { changed_region_ += region; }
    QRegion takeChangedRegion() { return std::exchange(changed_region_, QRegion()); }

    // Holds the frame's lock for its lifetime.
    class Lock
    {
    public:
        explicit Lock(const DesktopFrame& frame) : lock_(frame.lock_) {}

    private:
        std::lock_guard<std::mutex> lock_;
        Q_DISABLE_COPY_MOVE(Lock)
    };

    // Largest side of the host's picture: what a decoder and the recorder accept.
    static constexpr int kMaxSide = base::kMaxVideoFrameDimension;
    static constexpr size_t kSpareBytes = 128;

private:
    DesktopFrame(QImage&& image);

    QImage image_;
    QRegion changed_region_;
    mutable std::mutex lock_;
};

} // namespace client

#endif // CLIENT_DESKTOP_DESKTOP_FRAME_H
