// One connection to an X11 display, the layer under screen capture: the root window's geometry,
// the monitors (RandR), copies of screen rectangles into 32-bit BGRA buffers (MIT-SHM, else
// plain GetImage), changed areas (XDamage + XFixes), the cursor image and position (XFixes),
// display modes (RandR) and the root background. A missing extension is reported by
// hasExtension(); the callers degrade (no damage: full-frame comparison).
//
// Threading: an object is used on one thread only (the capture thread); several objects may
// live on several threads. X protocol errors are caught and turned into false results.
//
// x11_display.cc is kept whole (about 900 lines): every facility works on the same private
// connection state and under the same X error trap, which a split would have to expose.

#ifndef BASE_SYS_X11_DISPLAY_H
#define BASE_SYS_X11_DISPLAY_H

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

namespace base::sys {

class X11Display
{
public:
    enum Extension : uint32_t
    {
        EXTENSION_SHM = 1,
        EXTENSION_DAMAGE = 2,
        EXTENSION_FIXES = 4,
        EXTENSION_RANDR = 8,
    };

    struct Monitor
    {
        int index = 0;
        QString name;
        QRect rect;
        int width_mm = 0;
        int height_mm = 0;
        bool primary = false;
    };

    struct CursorImage
    {
        QByteArray pixels;      // width × height premultiplied BGRA words, rows top-down.
        QSize size;
        QPoint hotspot;
        uint64_t serial = 0;    // Changes whenever the shape changes.
    };

    ~X11Display();

    // Opens |name| ($DISPLAY when empty). Null when the display cannot be opened or its root
    // window is not 32 bits per pixel.
    static std::unique_ptr<X11Display> open(const QString& name = QString());

    // Extensions that open() treats as missing, for tests of the degraded paths. Process-wide;
    // affects displays opened afterwards.
    static void setDisabledExtensionsForTesting(uint32_t mask);

    // Makes the next |count| screen copies of every display fail as an X error would (tests of
    // the error paths). Process-wide.
    static void setFailingBlitsForTesting(int count);

    bool hasExtension(Extension extension) const { return (extensions_ & extension) != 0; }

    // The root window's current rectangle (asks the server each time: modes change it).
    QRect rootRect();
    // Dots per inch of the screen: width in pixels × 25.4 / width in mm; 96 when unknown.
    QPoint screenDpi();

    // The monitors in RandR order; without RandR one monitor covering the root window.
    bool monitors(QList<Monitor>* monitors);
    static QPoint dpiForMonitor(const Monitor& monitor);

    // Copies |rect| (root coordinates, inside the root window) into |dest|, whose rows are
    // |dest_stride| bytes apart. False on any X error.
    bool blit(const QRect& rect, uint8_t* dest, int dest_stride);

    // Zero-copy target: registers the shared-memory descriptor |fd| (|size| bytes, mapped by the
    // caller) with the server. Returns a non-zero segment or 0 when the server cannot take
    // descriptors. The descriptor stays the caller's.
    uint32_t attachSharedMemory(int fd, size_t size);
    void detachSharedMemory(uint32_t segment);
    // Has the server write |rect| into |segment| at |offset| bytes, rows of rect.width() × 4
    // bytes without gaps. |rect| lies inside the root window.
    bool blitToSharedMemory(uint32_t segment, size_t offset, const QRect& rect);

    // Zero-copy target with a stride: a pixmap of |size| over |segment| (from offset 0, rows of
    // size.width() × 4 bytes). 0 when the server cannot place pixmaps in shared memory.
    uint32_t createSharedPixmap(uint32_t segment, const QSize& size);
    void freePixmap(uint32_t pixmap);
    // Has the server copy every rectangle of |region| (root coordinates, inside the root window)
    // straight into |pixmap|, whose top-left pixel shows root position |pixmap_origin|; waits
    // until the copies are done. False on any X error.
    bool copyToPixmap(uint32_t pixmap, const QRegion& region, const QPoint& pixmap_origin);

    // The screen saver: wakes the display when the saver is showing. True when it was showing.
    bool wakeScreenSaver();

    // Starts damage tracking of the root window. False without XDamage/XFixes.
    bool startDamage();
    // The area changed since the previous call (or since startDamage()).
    bool takeDamage(QRegion* region);
    // The connection's descriptor: it becomes readable when the server has sent something, a
    // damage notice among it. -1 without damage tracking.
    int damageDescriptor() const;
    // Reads what the server has sent, without waiting; true when it announced damage since the
    // previous takeDamage() or takeDamageNotice(). The area itself stays for takeDamage().
    bool takeDamageNotice();

    bool cursorImage(CursorImage* image);
    bool pointerPosition(QPoint* position);

    // Display modes of monitor |output_name| with the current mode's refresh rate preferred
    // per size; |current| receives the current size.
    bool outputModes(const QString& output_name, QList<QSize>* sizes, QSize* current);
    // Switches |output_name| to a mode of |size| (resizing the screen). False when none fits.
    bool setOutputMode(const QString& output_name, const QSize& size);
    // Adds a mode of |size| to |output_name| (tests: Xvfb lists a single mode).
    bool addOutputModeForTesting(const QString& output_name, const QSize& size);

    // The root background: a solid black one, and back to the default.
    void setRootBackgroundBlack();
    void restoreRootBackground();

    // Test helpers: draw a solid rectangle of |rgb| (0xRRGGBB) on the root window, show the
    // standard cursor |shape| (an X cursor-font index) on it, move the pointer.
    void fillRectForTesting(const QRect& rect, uint32_t rgb);
    // Draws |width| x |height| pixels of 0x00RRGGBB, |stride| bytes per row, with their
    // top-left corner at |pos| of the root window.
    void putPixelsForTesting(const QPoint& pos, const uint32_t* pixels, int width, int height,
                             int stride);
    void setRootCursorForTesting(unsigned int shape);
    void warpPointerForTesting(const QPoint& position);
    // Turns the screen saver on now, as the server's timer would.
    void activateScreenSaverForTesting();
    bool isScreenSaverOnForTesting();

    // Pumps the connection and waits until the server has handled every request so far.
    void sync();

private:
    struct Private;
    explicit X11Display(std::unique_ptr<Private> d);

    bool blitShm(const QRect& rect, uint8_t* dest, int dest_stride);
    bool blitPlain(const QRect& rect, uint8_t* dest, int dest_stride);
    bool ensureScratch(size_t size);

    std::unique_ptr<Private> d_;
    uint32_t extensions_ = 0;
};

} // namespace base::sys

#endif // BASE_SYS_X11_DISPLAY_H
