#include "common/taskbar_button.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(TaskbarProgressTest, ValueOutsideTheRangeOrUnchangedIsIgnored)
{
    TaskbarProgress progress;
    progress.setRange(0, 100);
    QSignalSpy values(&progress, &TaskbarProgress::valueChanged);

    struct Case
    {
        int value;
        int expected;
        int signals_after;
    } cases[] = {
        { 40, 40, 1 }, { 40, 40, 1 }, { 101, 40, 1 }, { -1, 40, 1 }, { 100, 100, 2 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        progress.setValue(c.value);
        EXPECT_EQ(progress.value(), c.expected);
        EXPECT_EQ(values.size(), c.signals_after);
    }
}

TEST(TaskbarProgressTest, BusyRangeThenPercentages)
{
    TaskbarProgress progress;
    progress.setRange(0, 0);
    progress.setValue(5);
    EXPECT_EQ(progress.value(), 0);

    progress.setRange(0, 100);
    progress.setValue(5);
    EXPECT_EQ(progress.value(), 5);

    // A narrower range pulls the value back inside it.
    progress.setRange(10, 20);
    EXPECT_EQ(progress.value(), 10);
}

TEST(TaskbarProgressTest, ResumeClearsPausedAndStopped)
{
    TaskbarProgress progress;
    QSignalSpy paused(&progress, &TaskbarProgress::pausedChanged);
    QSignalSpy stopped(&progress, &TaskbarProgress::stoppedChanged);

    progress.pause();
    progress.pause();
    progress.stop();
    EXPECT_TRUE(progress.isPaused());
    EXPECT_TRUE(progress.isStopped());
    EXPECT_EQ(paused.size(), 1);

    progress.resume();
    EXPECT_FALSE(progress.isPaused());
    EXPECT_FALSE(progress.isStopped());
    EXPECT_EQ(paused.size(), 2);
    EXPECT_EQ(stopped.size(), 2);
}

TEST(TaskbarProgressTest, EndsOfTheRangeAndResetKeepTheValueInside)
{
    TaskbarProgress progress;
    progress.setValue(50);

    progress.setMinimum(60);
    EXPECT_EQ(progress.minimum(), 60);
    EXPECT_EQ(progress.maximum(), 100);
    EXPECT_EQ(progress.value(), 60);

    progress.setMaximum(20);
    EXPECT_EQ(progress.minimum(), 20);
    EXPECT_EQ(progress.maximum(), 20);
    EXPECT_EQ(progress.value(), 20);

    progress.setRange(0, 100);
    progress.setValue(70);
    QSignalSpy values(&progress, &TaskbarProgress::valueChanged);
    progress.reset();
    progress.reset();
    EXPECT_EQ(progress.value(), 0);
    EXPECT_EQ(values.size(), 1);
}

TEST(TaskbarProgressTest, PauseIsIgnoredWhileStopped)
{
    TaskbarProgress progress;
    QSignalSpy paused(&progress, &TaskbarProgress::pausedChanged);
    progress.stop();
    progress.pause();
    progress.setPaused(true);
    EXPECT_FALSE(progress.isPaused());
    EXPECT_EQ(paused.size(), 0);

    progress.resume();
    progress.setPaused(true);
    EXPECT_TRUE(progress.isPaused());
    progress.setPaused(false);
    EXPECT_FALSE(progress.isPaused());
    EXPECT_EQ(paused.size(), 2);
}

TEST(TaskbarButtonTest, ProgressIsMadeOnceAndKeepsItsState)
{
    TaskbarButton button;
    TaskbarProgress* progress = button.progress();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(button.progress(), progress);

    EXPECT_FALSE(progress->isVisible());
    progress->show();
    EXPECT_TRUE(button.progress()->isVisible());
    progress->hide();
    EXPECT_FALSE(button.progress()->isVisible());
}

} // namespace
} // namespace common
