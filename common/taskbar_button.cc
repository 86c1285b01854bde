#include "common/taskbar_button.h"

#include <algorithm>

#include <QWindow>

namespace common {

TaskbarProgress::TaskbarProgress(QObject* parent)
    : QObject(parent)
{
}

TaskbarProgress::~TaskbarProgress() = default;

void TaskbarProgress::setRange(int minimum, int maximum)
{
    if (maximum < minimum)
        maximum = minimum;
    if (minimum == minimum_ && maximum == maximum_)
        return;
    minimum_ = minimum;
    maximum_ = maximum;
    Q_EMIT rangeChanged(minimum_, maximum_);
    if (value_ < minimum_ || value_ > maximum_)
    {
        value_ = minimum_;
        Q_EMIT valueChanged(value_);
    }
}

void TaskbarProgress::setValue(int value)
{
    if (value == value_ || value < minimum_ || value > maximum_)
        return;
    value_ = value;
    Q_EMIT valueChanged(value_);
}

void TaskbarProgress::setVisible(bool visible)
{
    if (visible == visible_)
        return;
    visible_ = visible;
    Q_EMIT visibilityChanged(visible_);
}

void TaskbarProgress::setMinimum(int minimum)
{
    setRange(minimum, std::max(minimum, maximum_));
}

void TaskbarProgress::setMaximum(int maximum)
{
    setRange(std::min(maximum, minimum_), maximum);
}

void TaskbarProgress::reset()
{
    if (value_ == minimum_ || maximum_ < minimum_)
        return;
    value_ = minimum_;
    Q_EMIT valueChanged(value_);
}

void TaskbarProgress::setPaused(bool paused)
{
    if (paused)
    {
        pause();
        return;
    }
    if (stopped_ || !paused_)
        return;
    paused_ = false;
    Q_EMIT pausedChanged(false);
}

void TaskbarProgress::pause()
{
    if (paused_ || stopped_)
        return;
    paused_ = true;
    Q_EMIT pausedChanged(true);
}

void TaskbarProgress::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    Q_EMIT stoppedChanged(true);
}

void TaskbarProgress::resume()
{
    if (paused_)
    {
        paused_ = false;
        Q_EMIT pausedChanged(false);
    }
    if (stopped_)
    {
        stopped_ = false;
        Q_EMIT stoppedChanged(false);
    }
}

TaskbarButton::TaskbarButton(QObject* parent)
    : QObject(parent)
{
}

TaskbarButton::~TaskbarButton() = default;

void TaskbarButton::setWindow(QWindow* window)
{
    window_ = window;
}

TaskbarProgress* TaskbarButton::progress()
{
    if (!progress_)
        progress_ = new TaskbarProgress(this);
    return progress_;
}

} // namespace common
