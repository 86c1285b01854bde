// The interface of every screen capturer: capture a frame of the selected screen (or of the
// whole desktop), the cursor shape when it changed and the cursor position. Failures are
// TEMPORARY (call again) or PERMANENT (replace the capturer). Frames and cursors stay owned by
// the capturer; a returned frame is valid until the same rotation slot is filled again (two
// captures later). A frame with nothing changed is not delivered and its slot is filled again
// by the next capture, so the newest frame with changes stays untouched until a later one is
// returned. Threading: a capturer lives and dies on the capture thread that made it.

#ifndef BASE_DESKTOP_SCREEN_CAPTURER_H
#define BASE_DESKTOP_SCREEN_CAPTURER_H

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>

namespace base {

class Frame;
class MouseCursor;
class SharedMemoryFactory;

class ScreenCapturer : public QObject
{
    Q_OBJECT

public:
    enum class Type
    {
        DEFAULT = 0,
        FAKE = 1,
        WIN_GDI = 2,
        WIN_DXGI = 3,
        LINUX_X11 = 4,
        MACOSX = 5
    };
    Q_ENUM(Type)

    enum class Error
    {
        SUCCEEDED = 0,
        PERMANENT = 1,
        TEMPORARY = 2
    };
    Q_ENUM(Error)

    enum class ScreenType
    {
        UNKNOWN = 0,
        DESKTOP = 1,
        LOGIN = 2,
        LOCK = 3,
        OTHER = 4
    };
    Q_ENUM(ScreenType)

    // Index of the monitor in the display's list; -1 is the whole desktop.
    using ScreenId = int64_t;
    static constexpr ScreenId kFullDesktopScreenId = -1;
    static constexpr ScreenId kInvalidScreenId = -2;

    struct Screen
    {
        ScreenId id = kInvalidScreenId;
        QString title;
        QPoint position;
        QSize resolution;
        QPoint dpi;
        bool is_primary = false;

        bool operator==(const Screen& other) const = default;
    };

    struct ScreenList
    {
        QList<Screen> screens;
        // Display modes of the selected screen; filled by the wrapper.
        QList<QSize> resolutions;
    };

    ~ScreenCapturer() override = default;

    Type type() const { return type_; }
    static const char* typeToString(Type type);

    // |factory| must outlive the capturer; null makes frames in private memory.
    void setSharedMemoryFactory(SharedMemoryFactory* factory) { shared_memory_factory_ = factory; }
    SharedMemoryFactory* sharedMemoryFactory() const { return shared_memory_factory_; }

    virtual void switchToInputDesktop() = 0;
    virtual int screenCount() = 0;
    // Appends the screens to |list|; false on failure.
    virtual bool screenList(ScreenList* list) = 0;
    virtual bool selectScreen(ScreenId screen_id) = 0;
    virtual ScreenId currentScreen() const = 0;
    // Null on failure with |error| set to PERMANENT or TEMPORARY.
    virtual const Frame* captureFrame(Error* error) = 0;
    // The cursor when its shape changed since the last call, else null.
    virtual const MouseCursor* captureCursor() = 0;
    // Relative to the captured area.
    virtual QPoint cursorPosition() = 0;
    // Drops display resources; the next capture rebuilds them.
    virtual void reset() = 0;
    // A descriptor that becomes readable when the screen may have changed, or -1 when changes
    // are found only by capturing. It may change with any capture.
    virtual int changeDescriptor() const { return -1; }
    // Reads what the descriptor has ready, without waiting; true when a change was announced
    // since the last capture.
    virtual bool takeChangeNotice() { return false; }

Q_SIGNALS:
    void sig_screenTypeChanged(base::ScreenCapturer::ScreenType type, const QString& name);
    void sig_desktopChanged();

protected:
    explicit ScreenCapturer(Type type, QObject* parent = nullptr)
        : QObject(parent),
          type_(type)
    {
        // Nothing else.
    }

private:
    SharedMemoryFactory* shared_memory_factory_ = nullptr;
    const Type type_;
};

} // namespace base

Q_DECLARE_METATYPE(base::ScreenCapturer::ScreenList)
Q_DECLARE_METATYPE(base::ScreenCapturer::ScreenId)

#endif // BASE_DESKTOP_SCREEN_CAPTURER_H
