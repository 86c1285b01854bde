// Progress on the taskbar button of a window. This desktop has no taskbar progress to draw, so
// the button has nothing to show: it only keeps the progress state, which the copy and remove
// dialogs drive and tests read. GUI thread.

#ifndef COMMON_TASKBAR_BUTTON_H
#define COMMON_TASKBAR_BUTTON_H

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace common {

// Value, range and the visible/paused/stopped flags of one taskbar button. Every change emits
// its signal; a value equal to the current one or outside the range is ignored.
class TaskbarProgress final : public QObject
{
    Q_OBJECT

public:
    explicit TaskbarProgress(QObject* parent = nullptr);
    ~TaskbarProgress() final;

    int value() const { return value_; }
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    bool isVisible() const { return visible_; }
    bool isPaused() const { return paused_; }
    bool isStopped() const { return stopped_; }

public Q_SLOTS:
    void setRange(int minimum, int maximum);
    // Keep the other end, widened so that the range stays valid.
    void setMinimum(int minimum);
    void setMaximum(int maximum);
    void setValue(int value);
    // Back to the minimum.
    void reset();
    void show() { setVisible(true); }
    void hide() { setVisible(false); }
    void setVisible(bool visible);
    // Ignored while stopped.
    void pause();
    void setPaused(bool paused);
    void stop();
    // Clears both paused and stopped.
    void resume();

Q_SIGNALS:
    void valueChanged(int value);
    void rangeChanged(int minimum, int maximum);
    void visibilityChanged(bool visible);
    void pausedChanged(bool paused);
    void stoppedChanged(bool stopped);

private:
    int value_ = 0;
    int minimum_ = 0;
    int maximum_ = 100;
    bool visible_ = false;
    bool paused_ = false;
    bool stopped_ = false;

    Q_DISABLE_COPY_MOVE(TaskbarProgress)
};

// The taskbar button of one window; it owns its progress object, made on first use.
class TaskbarButton final : public QObject
{
    Q_OBJECT

public:
    explicit TaskbarButton(QObject* parent = nullptr);
    ~TaskbarButton() final;

    // The window whose button shows the progress; may be null. Not owned.
    void setWindow(QWindow* window);
    QWindow* window() const { return window_; }

    TaskbarProgress* progress();

private:
    QPointer<QWindow> window_;
    TaskbarProgress* progress_ = nullptr;

    Q_DISABLE_COPY_MOVE(TaskbarButton)
};

} // namespace common

#endif // COMMON_TASKBAR_BUTTON_H
