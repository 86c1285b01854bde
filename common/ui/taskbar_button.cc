#include "common/ui/taskbar_button.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QWindow>

namespace common {

TaskbarProgress::TaskbarProgress(QObject* parent)
    : QObject(parent)
{
}

TaskbarProgress::~TaskbarProgress() = default;

void TaskbarProgress::setValue(int value)
{
    if (value == value_ || value < minimum_ || value > maximum_)
        return;
    value_ = value;
    Q_EMIT sig_valueChanged(value_);
}

void TaskbarProgress::setMinimum(int minimum)
{
    setRange(minimum, std::max(minimum, maximum_));
}

void TaskbarProgress::setMaximum(int maximum)
{
    setRange(std::min(maximum, minimum_), maximum);
}

void TaskbarProgress::setRange(int minimum, int maximum)
{
    if (minimum == minimum_ && maximum == maximum_)
        return;

    const bool minimum_changed = minimum != minimum_;
    const bool maximum_changed = std::max(minimum, maximum) != maximum_;
    minimum_ = minimum;
    maximum_ = std::max(minimum, maximum);

    if (value_ < minimum_ || value_ > maximum_)
    {
        value_ = minimum_;
        Q_EMIT sig_valueChanged(value_);
    }
    if (minimum_changed)
        Q_EMIT sig_minimumChanged(minimum_);
    if (maximum_changed)
        Q_EMIT sig_maximumChanged(maximum_);
}

void TaskbarProgress::reset()
{
    if (value_ == minimum_ || maximum_ < minimum_)
        return;
    value_ = minimum_;
    Q_EMIT sig_valueChanged(value_);
}

void TaskbarProgress::setVisible(bool visible)
{
    if (visible == visible_)
        return;
    visible_ = visible;
    Q_EMIT sig_visibilityChanged(visible_);
}

void TaskbarProgress::pause()
{
    setPaused(true);
}

void TaskbarProgress::resume()
{
    if (paused_ && !stopped_)
    {
        paused_ = false;
        Q_EMIT sig_pausedChanged(false);
    }
    if (stopped_)
    {
        stopped_ = false;
        Q_EMIT sig_stoppedChanged(false);
    }
}

void TaskbarProgress::setPaused(bool paused)
{
    if (stopped_ || paused == paused_)
        return;
    paused_ = paused;
    Q_EMIT sig_pausedChanged(paused_);
}

void TaskbarProgress::stop()
{
    if (paused_ && !stopped_)
    {
        paused_ = false;
        Q_EMIT sig_pausedChanged(false);
    }
    if (!stopped_)
    {
        stopped_ = true;
        Q_EMIT sig_stoppedChanged(true);
    }
}

TaskbarButton::TaskbarButton(QObject* parent)
    : QObject(parent)
{
    setWindow(qobject_cast<QWindow*>(parent));
}

TaskbarButton::~TaskbarButton() = default;

// static
QEvent::Type TaskbarButton::buttonCreatedEvent()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void TaskbarButton::setWindow(QWindow* window)
{
    if (window_)
        window_->removeEventFilter(this);

    window_ = window;
    if (!window_)
        return;

    window_->installEventFilter(this);
    if (window_->isVisible())
    {
        onUpdateProgress();
        updateOverlayIcon();
    }
}

TaskbarProgress* TaskbarButton::progress()
{
    if (!progress_)
    {
        progress_ = new TaskbarProgress(this);
        connect(progress_, &QObject::destroyed, this, &TaskbarButton::onUpdateProgress);
        connect(progress_, &TaskbarProgress::sig_valueChanged, this, &TaskbarButton::onUpdateProgress);
        connect(progress_, &TaskbarProgress::sig_minimumChanged, this, &TaskbarButton::onUpdateProgress);
        connect(progress_, &TaskbarProgress::sig_maximumChanged, this, &TaskbarButton::onUpdateProgress);
        connect(progress_, &TaskbarProgress::sig_visibilityChanged,
                this, &TaskbarButton::onUpdateProgress);
        connect(progress_, &TaskbarProgress::sig_pausedChanged, this, &TaskbarButton::onUpdateProgress);
        connect(progress_, &TaskbarProgress::sig_stoppedChanged, this, &TaskbarButton::onUpdateProgress);
        onUpdateProgress();
    }
    return progress_;
}

void TaskbarButton::setOverlayIcon(const QIcon& icon)
{
    overlay_icon_ = icon;
    updateOverlayIcon();
}

void TaskbarButton::setOverlayDescription(const QString& description)
{
    overlay_description_ = description;
    updateOverlayIcon();
}

void TaskbarButton::clearOverlayIcon()
{
    overlay_icon_ = QIcon();
    overlay_description_.clear();
    updateOverlayIcon();
}

void TaskbarButton::onUpdateProgress()
{
    if (!window_)
        return;

    // The model may be on its way out (its destroyed signal): only the guarded pointer is read.
    const TaskbarProgress* progress = progress_.data();

    if (progress && progress->maximum() - progress->minimum() > 0)
    {
        const double range = static_cast<double>(progress->maximum()) - progress->minimum();
        const double done = static_cast<double>(progress->value()) - progress->minimum();
        shown_percent_ = static_cast<int>(std::round(done * 100.0 / range));
    }

    if (!progress || !progress->isVisible())
        shown_state_ = STATE_NO_PROGRESS;
    else if (progress->isStopped())
        shown_state_ = STATE_ERROR;
    else if (progress->isPaused())
        shown_state_ = STATE_PAUSED;
    else if (progress->minimum() == 0 && progress->maximum() == 0)
        shown_state_ = STATE_INDETERMINATE;
    else
        shown_state_ = STATE_NORMAL;
}

void TaskbarButton::updateOverlayIcon()
{
    // Nothing draws an overlay on this desktop's task lists; the icon and its description are
    // kept for the window.
}

bool TaskbarButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == buttonCreatedEvent())
    {
        onUpdateProgress();
        updateOverlayIcon();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace common
