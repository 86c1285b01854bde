// Progress and overlay icon on the taskbar button of a window. This desktop has no taskbar that
// draws either, so the button keeps what it would show (the progress state and percentage, the
// overlay icon and its description) and pushes nothing further; the copy and remove dialogs drive
// it and tests read it. GUI thread.

#ifndef COMMON_UI_TASKBAR_BUTTON_H
#define COMMON_UI_TASKBAR_BUTTON_H

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace common {

// Value, range and the visible/paused/stopped flags of one taskbar button. A slot that changes
// nothing emits nothing; a value equal to the current one or outside the range is ignored.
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
    void setValue(int value);
    // Keep the other end, widened so that the range stays valid.
    void setMinimum(int minimum);
    void setMaximum(int maximum);
    // A maximum below |minimum| becomes |minimum|; a value outside the new range moves to its
    // minimum (signalled before the range).
    void setRange(int minimum, int maximum);
    // Back to the minimum.
    void reset();
    void show() { setVisible(true); }
    void hide() { setVisible(false); }
    void setVisible(bool visible);
    // Ignored while stopped.
    void pause();
    void resume();
    void setPaused(bool paused);
    // Leaves the paused state first: a stopped progress is never paused.
    void stop();

Q_SIGNALS:
    void sig_valueChanged(int value);
    void sig_minimumChanged(int minimum);
    void sig_maximumChanged(int maximum);
    void sig_visibilityChanged(bool visible);
    void sig_pausedChanged(bool paused);
    void sig_stoppedChanged(bool stopped);

private:
    int value_ = 0;
    int minimum_ = 0;
    int maximum_ = 100;
    bool visible_ = false;
    bool paused_ = false;
    bool stopped_ = false;

    Q_DISABLE_COPY_MOVE(TaskbarProgress)
};

// The taskbar button of one window. It owns its progress model, made on first use and made anew
// when the previous one was destroyed.
class TaskbarButton final : public QObject
{
    Q_OBJECT

public:
    // What the button shows, in the order the conditions are tested.
    enum State
    {
        STATE_NO_PROGRESS,   // No model, or the model is hidden.
        STATE_ERROR,         // Stopped.
        STATE_PAUSED,
        STATE_INDETERMINATE, // Range 0..0.
        STATE_NORMAL
    };

    // |parent| becomes the window when it is one.
    explicit TaskbarButton(QObject* parent = nullptr);
    ~TaskbarButton() final;

    // The window whose button shows the progress; may be null. Not owned.
    void setWindow(QWindow* window);
    QWindow* window() const { return window_; }

    TaskbarProgress* progress();

    QIcon overlayIcon() const { return overlay_icon_; }
    QString overlayDescription() const { return overlay_description_; }

    // Last pushed to the button: its state and the completed percentage (0..100).
    State shownState() const { return shown_state_; }
    int shownPercent() const { return shown_percent_; }

    // The event a window receives when its taskbar button was created (again).
    static QEvent::Type buttonCreatedEvent();

public Q_SLOTS:
    void setOverlayIcon(const QIcon& icon);
    void setOverlayDescription(const QString& description);
    void clearOverlayIcon();
    void onUpdateProgress();

protected:
    bool eventFilter(QObject* watched, QEvent* event) final;

private:
    void updateOverlayIcon();

    QPointer<QWindow> window_;
    QPointer<TaskbarProgress> progress_;
    QIcon overlay_icon_;
    QString overlay_description_;

    State shown_state_ = STATE_NO_PROGRESS;
    int shown_percent_ = 0;

    Q_DISABLE_COPY_MOVE(TaskbarButton)
};

} // namespace common

#endif // COMMON_UI_TASKBAR_BUTTON_H
