#include "common/ui/taskbar_button.h"

#include <QPixmap>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(TaskbarProgressTest, ValueOutsideTheRangeOrUnchangedIsIgnored)
{
    TaskbarProgress progress;
    progress.setRange(0, 100);
    QSignalSpy values(&progress, &TaskbarProgress::sig_valueChanged);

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

TEST(TaskbarProgressTest, StopLeavesThePausedStateAndResumeClearsStopped)
{
    TaskbarProgress progress;
    QList<QString> emitted;
    QObject::connect(&progress, &TaskbarProgress::sig_pausedChanged, [&](bool paused) {
        emitted.append(QStringLiteral("paused=%1").arg(paused));
    });
    QObject::connect(&progress, &TaskbarProgress::sig_stoppedChanged, [&](bool stopped) {
        emitted.append(QStringLiteral("stopped=%1").arg(stopped));
    });

    progress.pause();
    progress.pause();
    progress.stop();
    EXPECT_FALSE(progress.isPaused());
    EXPECT_TRUE(progress.isStopped());
    EXPECT_EQ(emitted, (QList<QString>{ "paused=1", "paused=0", "stopped=1" }));

    emitted.clear();
    progress.resume();
    EXPECT_FALSE(progress.isPaused());
    EXPECT_FALSE(progress.isStopped());
    EXPECT_EQ(emitted, (QList<QString>{ "stopped=0" }));
}

TEST(TaskbarProgressTest, RangeMovesTheValueFirstThenSignalsEachEndThatChanged)
{
    TaskbarProgress progress;
    QList<QString> emitted;
    QObject::connect(&progress, &TaskbarProgress::sig_valueChanged, [&](int value) {
        emitted.append(QStringLiteral("value=%1").arg(value));
    });
    QObject::connect(&progress, &TaskbarProgress::sig_minimumChanged, [&](int minimum) {
        emitted.append(QStringLiteral("min=%1").arg(minimum));
    });
    QObject::connect(&progress, &TaskbarProgress::sig_maximumChanged, [&](int maximum) {
        emitted.append(QStringLiteral("max=%1").arg(maximum));
    });

    struct Case
    {
        int minimum;
        int maximum;
        QList<QString> expected;
    } cases[] = {
        { 10, 5, { "value=10", "min=10", "max=10" } },
        { 10, 5, {} },
        { 10, 50, { "max=50" } },
        { 0, 50, { "min=0" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum);
        emitted.clear();
        progress.setRange(c.minimum, c.maximum);
        EXPECT_EQ(emitted, c.expected);
    }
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
    QSignalSpy values(&progress, &TaskbarProgress::sig_valueChanged);
    progress.reset();
    progress.reset();
    EXPECT_EQ(progress.value(), 0);
    EXPECT_EQ(values.size(), 1);
}

TEST(TaskbarProgressTest, PauseIsIgnoredWhileStopped)
{
    TaskbarProgress progress;
    QSignalSpy paused(&progress, &TaskbarProgress::sig_pausedChanged);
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

TEST(TaskbarButtonTest, ShowsTheStateOfItsProgress)
{
    QWindow window;
    TaskbarButton button(&window);
    EXPECT_EQ(button.window(), &window);
    TaskbarProgress* progress = button.progress();
    EXPECT_EQ(button.shownState(), TaskbarButton::STATE_NO_PROGRESS);

    progress->show();
    progress->setRange(0, 0);
    EXPECT_EQ(button.shownState(), TaskbarButton::STATE_INDETERMINATE);

    progress->setRange(0, 200);
    progress->setValue(101);
    EXPECT_EQ(button.shownState(), TaskbarButton::STATE_NORMAL);
    EXPECT_EQ(button.shownPercent(), 51);

    progress->pause();
    EXPECT_EQ(button.shownState(), TaskbarButton::STATE_PAUSED);
    progress->stop();
    EXPECT_EQ(button.shownState(), TaskbarButton::STATE_ERROR);
    progress->pause();
    EXPECT_EQ(button.shownState(), TaskbarButton::STATE_ERROR);
    progress->resume();
    EXPECT_EQ(button.shownState(), TaskbarButton::STATE_NORMAL);
}

TEST(TaskbarButtonTest, DestroyedProgressIsMadeAnewAndShowsNothingMeanwhile)
{
    QWindow window;
    TaskbarButton button(&window);
    button.progress()->show();
    EXPECT_EQ(button.shownState(), TaskbarButton::STATE_NORMAL);

    delete button.progress();
    EXPECT_EQ(button.shownState(), TaskbarButton::STATE_NO_PROGRESS);

    TaskbarProgress* progress = button.progress();
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(progress->value(), 0);
}

TEST(TaskbarButtonTest, OverlayIsKeptAndClearedWhole)
{
    TaskbarButton button;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    button.setOverlayIcon(QIcon(pixmap));
    button.setOverlayDescription(QStringLiteral("Copying"));
    EXPECT_FALSE(button.overlayIcon().isNull());
    EXPECT_EQ(button.overlayDescription(), QStringLiteral("Copying"));

    button.clearOverlayIcon();
    EXPECT_TRUE(button.overlayIcon().isNull());
    EXPECT_TRUE(button.overlayDescription().isEmpty());
}

} // namespace
} // namespace common
