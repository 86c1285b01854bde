// A test X client: a mapped window at the top-left of the screen that holds the input focus
// and records the characters typed into it and the buttons pressed on it, so tests of the
// input injection can see what another program would receive.
// Threading: one thread; pump() reads what has arrived.

#ifndef BASE_SYS_X11_TEST_WINDOW_H
#define BASE_SYS_X11_TEST_WINDOW_H

#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>

#include <memory>

namespace base::sys {

class X11TestWindow
{
public:
    struct ButtonPress
    {
        unsigned int button = 0;
        QPoint position;  // root coordinates
    };

    ~X11TestWindow();

    // Opens $DISPLAY and shows the window with |size| at (0, 0); null on failure.
    static std::unique_ptr<X11TestWindow> create(const QSize& size);

    // Reads every event that has arrived.
    void pump();

    // Characters of the key presses so far; Return is "\r".
    const QString& typedText() const { return typed_text_; }
    const QList<ButtonPress>& buttonPresses() const { return button_presses_; }
    // Whether the window has been mapped and took the focus.
    bool isReady() const { return ready_; }

private:
    struct Private;
    explicit X11TestWindow(std::unique_ptr<Private> d);

    std::unique_ptr<Private> d_;
    QString typed_text_;
    QList<ButtonPress> button_presses_;
    bool ready_ = false;
};

} // namespace base::sys

#endif // BASE_SYS_X11_TEST_WINDOW_H
