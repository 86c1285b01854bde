#include "base/desktop/desktop_resizer_win.h"
#include "base/desktop/frame.h"
#include "base/desktop/mouse_cursor.h"
#include "base/desktop/screen_capturer_dxgi.h"
#include "base/desktop/screen_capturer_gdi.h"
#include "base/desktop/screen_capturer_wrapper.h"
#include "base/desktop/xvfb_test_support.h"
#include "base/ipc/shared_memory.h"
#include "base/ipc/shared_memory_factory.h"
#include "base/sys/x11_display.h"
#include "base/testing/test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

namespace base {
namespace {

// X cursor-font shapes.
constexpr unsigned int kCursorArrow = 2;
constexpr unsigned int kCursorWatch = 150;

class CaptureTestBase
{
protected:
    static void startXvfb()
    {
        xvfb_ = new testing::XvfbDisplay();
    }
    static void stopXvfb()
    {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void openDrawingDisplay()
    {
        if (!xvfb_ || !xvfb_->isRunning())
            GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(root_.isValid());
        qputenv("KELTO_SYS_ROOT", root_.path().toLocal8Bit());
        draw_ = sys::X11Display::open(xvfb_->name());
        ASSERT_TRUE(draw_);
        draw_->fillRectForTesting(draw_->rootRect(), 0x000000);
    }

    void closeDrawingDisplay()
    {
        sys::X11Display::setDisabledExtensionsForTesting(0);
        sys::X11Display::setFailingBlitsForTesting(0);
        draw_.reset();
        qunsetenv("KELTO_SYS_ROOT");
    }

    static uint32_t pixelAt(const Frame* frame, int x, int y)
    {
        uint32_t value;
        memcpy(&value, frame->frameDataAtPos(x, y), 4);
        return value & 0x00FFFFFFu;
    }

    static testing::XvfbDisplay* xvfb_;
    QTemporaryDir root_;
    std::unique_ptr<sys::X11Display> draw_;
};

testing::XvfbDisplay* CaptureTestBase::xvfb_ = nullptr;

struct CapturerParam
{
    ScreenCapturer::Type type;
    bool shared_memory;
};

void PrintTo(const CapturerParam& param, std::ostream* os)
{
    *os << ScreenCapturer::typeToString(param.type) << (param.shared_memory ? "+shm" : "");
}

class ScreenCapturerTest : public CaptureTestBase, public ::testing::TestWithParam<CapturerParam>
{
protected:
    static void SetUpTestSuite() { startXvfb(); }
    static void TearDownTestSuite() { stopXvfb(); }

    void SetUp() override
    {
        openDrawingDisplay();
        if (IsSkipped())
            return;
        if (GetParam().type == ScreenCapturer::Type::WIN_GDI)
            capturer_ = std::make_unique<ScreenCapturerGdi>();
        else
            capturer_ = std::make_unique<ScreenCapturerDxgi>();
        if (GetParam().shared_memory)
            capturer_->setSharedMemoryFactory(&factory_);
    }

    void TearDown() override
    {
        capturer_.reset();
        closeDrawingDisplay();
    }

    const Frame* capture()
    {
        ScreenCapturer::Error error = ScreenCapturer::Error::TEMPORARY;
        const Frame* frame = capturer_->captureFrame(&error);
        EXPECT_EQ(error, ScreenCapturer::Error::SUCCEEDED);
        return frame;
    }

    SharedMemoryFactory factory_;
    std::unique_ptr<ScreenCapturer> capturer_;
};

TEST_P(ScreenCapturerTest, ReportsWholeScreenFirstAndThenOnlyTheDrawnRectangle)
{
    const QRect screen = draw_->rootRect();

    const Frame* first = capture();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), screen.size());
    EXPECT_EQ(first->constUpdatedRegion(), QRegion(screen));
    EXPECT_EQ(first->capturerType(), static_cast<int>(GetParam().type));
    EXPECT_EQ(first->sharedMemory() != nullptr, GetParam().shared_memory);

    // Fill the second slot of the rotation; it starts with the whole screen as well.
    ASSERT_TRUE(capture());

    const QRect drawn(203, 117, 40, 25);
    draw_->fillRectForTesting(drawn, 0x3366CC);

    const Frame* frame = capture();
    ASSERT_TRUE(frame);
    const QRegion updated = frame->constUpdatedRegion();
    EXPECT_TRUE(updated.contains(drawn)) << updated.boundingRect().x() << "," << updated.boundingRect().y();

    // Block rounding may add up to 15 pixels on each side, nothing more.
    const QRect bound = updated.boundingRect();
    EXPECT_TRUE(drawn.adjusted(-16, -16, 16, 16).contains(bound));

    EXPECT_EQ(pixelAt(frame, drawn.x(), drawn.y()), 0x3366CCu);
    EXPECT_EQ(pixelAt(frame, drawn.right(), drawn.bottom()), 0x3366CCu);
    EXPECT_EQ(pixelAt(frame, drawn.x() - 1, drawn.y()), 0u);

    // Nothing changed since: the next frame of the same slot reports nothing new to it, except
    // what the other slot received meanwhile.
    const Frame* unchanged = capture();
    ASSERT_TRUE(unchanged);
    EXPECT_TRUE(drawn.adjusted(-16, -16, 16, 16).contains(unchanged->constUpdatedRegion().boundingRect())
                || unchanged->constUpdatedRegion().isEmpty());
    EXPECT_EQ(pixelAt(unchanged, drawn.x() + 5, drawn.y() + 5), 0x3366CCu);

    ASSERT_TRUE(capture());
    const Frame* quiet = capture();
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->constUpdatedRegion().isEmpty());
}

TEST_P(ScreenCapturerTest, CursorShapeAndPositionComeFromTheDisplay)
{
    draw_->setRootCursorForTesting(kCursorArrow);
    draw_->warpPointerForTesting(QPoint(200, 150));

    ASSERT_TRUE(capture());
    const MouseCursor* cursor = capturer_->captureCursor();
    ASSERT_TRUE(cursor);
    EXPECT_TRUE(cursor->isValid());
    EXPECT_GT(cursor->constDpi().x(), 0);
    EXPECT_EQ(capturer_->cursorPosition(), QPoint(200, 150));
    const QByteArray arrow = cursor->constImage();

    ASSERT_TRUE(capture());
    EXPECT_FALSE(capturer_->captureCursor());

    draw_->setRootCursorForTesting(kCursorWatch);
    draw_->warpPointerForTesting(QPoint(7, 9));
    ASSERT_TRUE(capture());
    const MouseCursor* watch = capturer_->captureCursor();
    ASSERT_TRUE(watch);
    EXPECT_NE(watch->constImage(), arrow);
    EXPECT_EQ(capturer_->cursorPosition(), QPoint(7, 9));
}

TEST_P(ScreenCapturerTest, ResolutionChangeIsSeenAsNewScreenSize)
{
    QList<sys::X11Display::Monitor> monitors;
    ASSERT_TRUE(draw_->monitors(&monitors));
    ASSERT_FALSE(monitors.isEmpty());
    const QString output = monitors.first().name;
    const QSize original = draw_->rootRect().size();
    draw_->addOutputModeForTesting(output, QSize(1024, 768));

    const Frame* before = capture();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->size(), original);

    {
        DesktopResizerWin resizer;
        const QList<QSize> modes = resizer.supportedResolutions(0);
        EXPECT_TRUE(modes.contains(QSize(1024, 768)));
        EXPECT_TRUE(modes.contains(original));

        EXPECT_FALSE(resizer.setResolution(0, original));
        EXPECT_FALSE(resizer.setResolution(0, QSize(1000, 700)));
        EXPECT_FALSE(resizer.setResolution(5, QSize(1024, 768)));
        ASSERT_TRUE(resizer.setResolution(0, QSize(1024, 768)));
        EXPECT_EQ(draw_->rootRect().size(), QSize(1024, 768));

        const Frame* after = capture();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->size(), QSize(1024, 768));
        EXPECT_EQ(after->constUpdatedRegion(), QRegion(0, 0, 1024, 768));
    }

    // The resizer gives the screen its mode back when it goes.
    EXPECT_EQ(draw_->rootRect().size(), original);
    const Frame* restored = capture();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->size(), original);
}

INSTANTIATE_TEST_SUITE_P(Capturers, ScreenCapturerTest,
    ::testing::Values(CapturerParam{ScreenCapturer::Type::WIN_GDI, false},
                      CapturerParam{ScreenCapturer::Type::WIN_GDI, true},
                      CapturerParam{ScreenCapturer::Type::WIN_DXGI, false},
                      CapturerParam{ScreenCapturer::Type::WIN_DXGI, true}),
    [](const auto& info)
    {
        return std::string(info.param.type == ScreenCapturer::Type::WIN_GDI ? "Gdi" : "Dxgi") +
               (info.param.shared_memory ? "SharedMemory" : "Private");
    });

class CapturerChoiceTest : public CaptureTestBase, public ::testing::Test
{
protected:
    static void SetUpTestSuite() { startXvfb(); }
    static void TearDownTestSuite() { stopXvfb(); }
    void SetUp() override { openDrawingDisplay(); }
    void TearDown() override { closeDrawingDisplay(); }
};

TEST_F(CapturerChoiceTest, MissingExtensionsDegradeToFullCopy)
{
    struct Case
    {
        const char* name;
        ScreenCapturer::Type preferred;
        ScreenCapturer::Error last_error;
        uint32_t disabled;
        ScreenCapturer::Type expected;
    } const cases[] = {
        {"default with everything", ScreenCapturer::Type::DEFAULT, ScreenCapturer::Error::SUCCEEDED, 0,
         ScreenCapturer::Type::WIN_DXGI},
        {"x11 asks for damage", ScreenCapturer::Type::LINUX_X11, ScreenCapturer::Error::SUCCEEDED, 0,
         ScreenCapturer::Type::WIN_DXGI},
        {"gdi asked for", ScreenCapturer::Type::WIN_GDI, ScreenCapturer::Error::SUCCEEDED, 0,
         ScreenCapturer::Type::WIN_GDI},
        {"after a permanent error", ScreenCapturer::Type::WIN_DXGI, ScreenCapturer::Error::PERMANENT, 0,
         ScreenCapturer::Type::WIN_GDI},
        {"no damage extension", ScreenCapturer::Type::DEFAULT, ScreenCapturer::Error::SUCCEEDED,
         sys::X11Display::EXTENSION_DAMAGE, ScreenCapturer::Type::WIN_GDI},
        {"no fixes extension", ScreenCapturer::Type::WIN_DXGI, ScreenCapturer::Error::SUCCEEDED,
         sys::X11Display::EXTENSION_FIXES, ScreenCapturer::Type::WIN_GDI},
        {"no shared memory extension", ScreenCapturer::Type::DEFAULT, ScreenCapturer::Error::SUCCEEDED,
         sys::X11Display::EXTENSION_SHM, ScreenCapturer::Type::WIN_DXGI},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        sys::X11Display::setDisabledExtensionsForTesting(test.disabled);
        std::unique_ptr<ScreenCapturer> capturer(
            ScreenCapturerWrapper::createCapturer(test.preferred, test.last_error, nullptr));
        ASSERT_TRUE(capturer);
        EXPECT_EQ(capturer->type(), test.expected);

        // Every choice captures, with or without the extensions it could not use.
        ScreenCapturer::Error error = ScreenCapturer::Error::TEMPORARY;
        const Frame* frame = capturer->captureFrame(&error);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->size(), draw_->rootRect().size());
    }
}

TEST_F(CapturerChoiceTest, WrapperSwitchesToFullCopyAfterThreeTemporaryErrors)
{
    ScreenCapturerWrapper wrapper(ScreenCapturer::Type::DEFAULT);
    ASSERT_TRUE(wrapper.capturer());
    EXPECT_EQ(wrapper.capturer()->type(), ScreenCapturer::Type::WIN_DXGI);

    // The capturer reports the kind of screen once its thread's event loop turns.
    QList<ScreenCapturer::ScreenType> screen_types;
    QObject::connect(&wrapper, &ScreenCapturerWrapper::sig_screenTypeChanged,
                     [&](ScreenCapturer::ScreenType type, const QString&) { screen_types.append(type); });
    ASSERT_TRUE(testing::waitUntil([&]() { return !screen_types.isEmpty(); }));
    EXPECT_EQ(screen_types, QList<ScreenCapturer::ScreenType>{ScreenCapturer::ScreenType::DESKTOP});

    QList<ScreenCapturer::ScreenList> screen_lists;
    QObject::connect(&wrapper, &ScreenCapturerWrapper::sig_screenListChanged,
                     [&](const ScreenCapturer::ScreenList& list, ScreenCapturer::ScreenId) { screen_lists.append(list); });
    sys::X11Display::setFailingBlitsForTesting(1000);

    const Frame* frame = nullptr;
    const MouseCursor* cursor = nullptr;
    const int expected[] = {2, 2, 1};
    for (int result : expected)
        EXPECT_EQ(wrapper.captureFrame(&frame, &cursor), result);
    EXPECT_EQ(wrapper.capturer()->type(), ScreenCapturer::Type::WIN_GDI);

    // The first capture saw the screens for the first time and sent their list.
    ASSERT_GE(screen_lists.size(), 1);
    const ScreenCapturer::ScreenList& list = screen_lists.first();
    EXPECT_FALSE(list.screens.isEmpty());

    sys::X11Display::setFailingBlitsForTesting(0);
    EXPECT_EQ(wrapper.captureFrame(&frame, &cursor), 0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->capturerType(), static_cast<int>(ScreenCapturer::Type::WIN_GDI));
}

TEST_F(CapturerChoiceTest, WrapperReportsCursorMovesOfMoreThanOnePixel)
{
    ScreenCapturerWrapper wrapper(ScreenCapturer::Type::WIN_GDI);
    wrapper.enableCursorPosition(true);
    QList<QPoint> moves;
    QObject::connect(&wrapper, &ScreenCapturerWrapper::sig_cursorPositionChanged,
                     [&](const QPoint& position) { moves.append(position); });

    struct Step
    {
        QPoint position;
        bool reported;
    } const steps[] = {
        {QPoint(100, 100), true},
        {QPoint(101, 101), false},
        {QPoint(102, 100), true},
        {QPoint(102, 102), true},
    };

    const Frame* frame = nullptr;
    const MouseCursor* cursor = nullptr;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.position.x());
        draw_->warpPointerForTesting(step.position);
        const qsizetype before = moves.size();
        ASSERT_EQ(wrapper.captureFrame(&frame, &cursor), 0);
        EXPECT_EQ(moves.size() - before, step.reported ? 1 : 0);
        if (step.reported && !moves.isEmpty())
        {
            EXPECT_EQ(moves.last(), step.position);
        }
    }
}

} // namespace
} // namespace base
