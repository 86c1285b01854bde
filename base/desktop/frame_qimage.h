// A frame over a QImage that it keeps (an implicitly shared copy), so the pixels live as long
// as the frame. Used by decoders on the client over RGB32 images. The stride follows the image.

#ifndef BASE_DESKTOP_FRAME_QIMAGE_H
#define BASE_DESKTOP_FRAME_QIMAGE_H

#include "base/desktop/frame.h"

#include <QImage>

namespace base {

class FrameQImage final : public Frame
{
public:
    explicit FrameQImage(const QImage& image);
    ~FrameQImage() final;

    // Null for a null image or one that is not 32 bits per pixel.
    static std::unique_ptr<FrameQImage> create(const QImage& image);

    const QImage& constImage() const { return image_; }

private:
    FrameQImage(QImage&& image);

    QImage image_;
};

} // namespace base

#endif // BASE_DESKTOP_FRAME_QIMAGE_H
