// The view of the remote screen inside a desktop session window: paints the shared frame
// stretched over the widget (only the area that changed), marks the remote cursor, covers the
// picture with a message when the video stream fails for a while, and turns local mouse and
// keyboard input into desktop protocol events (keys as USB usages with the lock states as
// flags). While it has the focus in the active window and key combinations are enabled, the
// whole keyboard is grabbed for it, so system keys (Alt+Tab, the Meta key) reach the host.
// Held buttons and keys are released whenever the user leaves it.
//
// GUI thread only. The frame is shared with the session thread, which decodes into it; the
// widget reads it only under DesktopFrame::Lock.

#ifndef CLIENT_DESKTOP_DESKTOP_WIDGET_H
#define CLIENT_DESKTOP_DESKTOP_WIDGET_H

#include "proto/desktop.pb.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>

class QTimer;

namespace base {
class Frame;
} // namespace base

namespace client {

class DesktopWidget final : public QWidget
{
    Q_OBJECT

public:
    explicit DesktopWidget(QWidget* parent = nullptr);
    ~DesktopWidget() final;

    // Delay between a reported video error and its overlay, unless a frame is drawn meanwhile.
    static constexpr int kErrorDelayMs = 1500;

    // The frame to paint (an empty pointer removes it).
    void setFrame(std::shared_ptr<base::Frame> frame);
    base::Frame* currentFrame() const { return frame_.get(); }
    std::shared_ptr<base::Frame> sharedFrame() const { return frame_; }

    // A copy of the frame's picture at the remote resolution; null when there is no frame.
    QImage frameImage() const;

    void setFrameError(proto::desktop::VideoErrorCode error_code);
    // A new picture is in the frame: drops the error display and repaints what changed.
    void refreshFrame();
    // The error code the overlay shows; 0 while there is none.
    int shownError() const { return shown_error_; }

    void setCursorShape(QPixmap cursor_shape, QPoint hotspot);
    void setRemoteCursorPosition(const QPoint& position);
    const QPixmap& cursorShape() const { return cursor_shape_; }
    const QPoint& cursorHotSpot() const { return remote_cursor_hotspot_; }
    const QPoint& remoteCursorPosition() const { return remote_cursor_pos_; }

    void handleMouseEvent(QEvent::Type type, Qt::MouseButtons buttons, const QPoint& position,
                          const QPoint& wheel_delta = QPoint());
    void handleKeyEvent(QKeyEvent* event);

    void releaseMouseButtons();
    void releasePressedKeys();

    // Records the key as pressed or released and emits it.
    void sendKeyEvent(uint32_t usb_keycode, uint32_t flags);

    bool keyCombinationsEnabled() const { return enable_key_sequenses_; }
    // True while the keyboard is grabbed for this widget's window.
    bool isCapturingKeyboard() const;

public Q_SLOTS:
    void executeKeyCombination(QKeyCombination key_sequence);
    void enableKeyCombinations(bool enable);
    void enableRemoteCursorPosition(bool enable);
    void userLeftFromWindow();

Q_SIGNALS:
    void sig_mouseEvent(const proto::desktop::MouseEvent& event);
    void sig_keyEvent(const proto::desktop::KeyEvent& event);

protected:
    void mousePressEvent(QMouseEvent* event) final;
    void mouseReleaseEvent(QMouseEvent* event) final;
    void mouseDoubleClickEvent(QMouseEvent* event) final;
    void mouseMoveEvent(QMouseEvent* event) final;
    void keyPressEvent(QKeyEvent* event) final;
    void keyReleaseEvent(QKeyEvent* event) final;
    void focusInEvent(QFocusEvent* event) final;
    void focusOutEvent(QFocusEvent* event) final;
    void leaveEvent(QEvent* event) final;
    void paintEvent(QPaintEvent* event) final;

private:
    void onMouse(QMouseEvent* event);
    void onApplicationStateChanged(Qt::ApplicationState state);
    void onErrorTimer();
    void paintError();
    QRegion toWidgetRegion(const QRegion& frame_region, const QSize& frame_size) const;

    QPainter painter_;
    QPointer<QTimer> error_timer_;
    proto::desktop::VideoErrorCode frame_error_code_ = proto::desktop::VIDEO_ERROR_CODE_OK;
    int shown_error_ = 0;
    QImage error_image_;
    std::shared_ptr<base::Frame> frame_;

    bool enable_key_sequenses_ = true;
    bool enable_remote_cursor_pos_ = false;
    QPixmap cursor_shape_;
    QPoint remote_cursor_pos_;
    QPoint remote_cursor_hotspot_;

    QPoint last_pos_;
    uint32_t last_mask_ = 0;
    QSet<uint32_t> pressed_keys_;

    Q_DISABLE_COPY_MOVE(DesktopWidget)
};

} // namespace client

#endif // CLIENT_DESKTOP_DESKTOP_WIDGET_H
