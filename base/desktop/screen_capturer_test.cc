#include "base/desktop/desktop_resizer_win.h"
#include "base/desktop/frame.h"
#include "base/desktop/mouse_cursor.h"
#include "base/desktop/screen_capturer_dxgi.h"
#include "base/desktop/screen_capturer_gdi.h"
#include "base/desktop/screen_capturer_wrapper.h"
#include "base/desktop/xvfb_test_support.h"
#include "base/ipc/shared_memory.h"
#include "base/ipc/shared_memory_factory.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/sessions.h"
#include "base/sys/x11_display.h"
#include "base/testing/test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <vector>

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

    // Nothing changed since: the next frame (the other slot, which missed the rectangle) holds
    // it too, but reports nothing: the change was reported once already.
    const Frame* unchanged = capture();
    ASSERT_TRUE(unchanged);
    EXPECT_TRUE(unchanged->constUpdatedRegion().isEmpty());
    EXPECT_EQ(pixelAt(unchanged, drawn.x() + 5, drawn.y() + 5), 0x3366CCu);

    ASSERT_TRUE(capture());
    const Frame* quiet = capture();
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->constUpdatedRegion().isEmpty());
}

TEST_P(ScreenCapturerTest, EachChangeIsReportedByExactlyOneFrame)
{
    ASSERT_TRUE(capture());
    ASSERT_TRUE(capture());

    struct Step
    {
        const char* name;
        QList<QRect> drawn;
        // Copies that fail in this step's capture (the full-copy capturer tries two ways).
        int failing_copies;
        // The damage capturer rebuilds its device after a failed copy and starts the picture
        // afresh: the whole frame then counts as one report.
        bool may_be_whole;
    } const steps[] = {
        {"one rectangle", {QRect(10, 10, 50, 40)}, 0, false},
        {"nothing", {}, 0, false},
        {"two far apart", {QRect(300, 200, 64, 64), QRect(900, 600, 30, 90)}, 0, false},
        {"nothing again", {}, 0, false},
        {"one more", {QRect(500, 100, 200, 20)}, 0, false},
        {"the next one", {QRect(520, 400, 20, 200)}, 0, false},
        {"a failed capture", {QRect(40, 500, 70, 70)}, 2, false},
        {"after the failure", {QRect(700, 50, 33, 33)}, 0, true},
        {"nothing at last", {}, 0, false},
    };

    // Every change so far with its colour, to check the pixels of every buffer.
    QList<QPair<QRect, uint32_t>> shown;
    QList<QRect> unreported;
    uint32_t colour = 0x203040;

    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        for (const QRect& rect : step.drawn)
        {
            colour = (colour * 5 + 0x10305) & 0xFFFFFF;
            draw_->fillRectForTesting(rect, colour);
            shown.append({rect, colour});
            unreported.append(rect);
        }

        sys::X11Display::setFailingBlitsForTesting(step.failing_copies);
        if (step.failing_copies > 0)
        {
            ScreenCapturer::Error error = ScreenCapturer::Error::SUCCEEDED;
            EXPECT_FALSE(capturer_->captureFrame(&error));
            sys::X11Display::setFailingBlitsForTesting(0);
            continue;
        }

        const Frame* frame = capture();
        ASSERT_TRUE(frame);
        const QRegion updated = frame->constUpdatedRegion();

        // What changed since the previous frame is reported, and only that (the full-copy
        // capturer rounds to its 16-pixel blocks).
        QRegion expected;
        for (const QRect& rect : std::as_const(unreported))
        {
            EXPECT_TRUE(updated.contains(rect)) << rect.x() << "," << rect.y();
            expected += rect.adjusted(-16, -16, 16, 16);
        }
        const bool whole = updated == QRegion(QRect(QPoint(0, 0), frame->size()));
        EXPECT_TRUE((updated - expected).isEmpty() || (step.may_be_whole && whole));
        unreported.clear();

        for (const auto& [rect, value] : std::as_const(shown))
        {
            EXPECT_EQ(pixelAt(frame, rect.x(), rect.y()), value);
            EXPECT_EQ(pixelAt(frame, rect.right(), rect.bottom()), value);
        }
    }
}

TEST_P(ScreenCapturerTest, FrameWithChangesStaysUntouchedUntilTheNextFrameWithChanges)
{
    const QRect drawn(64, 48, 32, 32);
    // The receiver reads the newest frame with changes while the capturer goes on capturing:
    // captures that find nothing, then one that finds a change where that frame is read.
    for (int quiet_captures : {1, 2, 3})
    {
        SCOPED_TRACE(quiet_captures);
        draw_->fillRectForTesting(drawn, 0x102030);
        const Frame* held = nullptr;
        for (int i = 0; i < 3 && (!held || held->constUpdatedRegion().isEmpty()); ++i)
            held = capture();
        ASSERT_TRUE(held);
        ASSERT_FALSE(held->constUpdatedRegion().isEmpty());

        for (int i = 0; i < quiet_captures; ++i)
        {
            const Frame* quiet = capture();
            ASSERT_TRUE(quiet);
            EXPECT_TRUE(quiet->constUpdatedRegion().isEmpty());
        }

        draw_->fillRectForTesting(drawn, 0xA0B0C0);
        const Frame* next = capture();
        ASSERT_TRUE(next);
        EXPECT_TRUE(next->constUpdatedRegion().contains(drawn));
        EXPECT_NE(next, held);
        EXPECT_EQ(pixelAt(next, drawn.x(), drawn.y()), 0xA0B0C0u);
        EXPECT_EQ(pixelAt(held, drawn.x(), drawn.y()), 0x102030u);
    }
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

TEST_F(CapturerChoiceTest, WrapperReportsTheScreenActuallySelected)
{
    for (ScreenCapturer::Type type : {ScreenCapturer::Type::WIN_GDI, ScreenCapturer::Type::WIN_DXGI})
    {
        SCOPED_TRACE(ScreenCapturer::typeToString(type));
        ScreenCapturerWrapper wrapper(type);
        QList<ScreenCapturer::ScreenId> reported;
        QObject::connect(&wrapper, &ScreenCapturerWrapper::sig_screenListChanged,
                         [&](const ScreenCapturer::ScreenList&, ScreenCapturer::ScreenId current)
        {
            reported.append(current);
        });

        // The first capture selects the primary screen (the only monitor of the Xvfb).
        const Frame* frame = nullptr;
        const MouseCursor* cursor = nullptr;
        ASSERT_EQ(wrapper.captureFrame(&frame, &cursor), 0);
        ASSERT_EQ(reported.size(), 1);
        const ScreenCapturer::ScreenId primary = reported.first();
        EXPECT_EQ(wrapper.capturer()->currentScreen(), primary);

        struct Step
        {
            ScreenCapturer::ScreenId asked;
            ScreenCapturer::ScreenId selected;
        } const steps[] = {
            {7, primary},                                      // no such screen: refused
            {ScreenCapturer::kFullDesktopScreenId, ScreenCapturer::kFullDesktopScreenId},
            {-5, ScreenCapturer::kFullDesktopScreenId},        // refused again
            {primary, primary},
        };
        for (const Step& step : steps)
        {
            SCOPED_TRACE(step.asked);
            reported.clear();
            wrapper.selectScreen(step.asked, QSize(-1, -1));
            EXPECT_EQ(wrapper.capturer()->currentScreen(), step.selected);
            EXPECT_EQ(reported, QList<ScreenCapturer::ScreenId>{step.selected});
        }
    }
}

TEST_F(CapturerChoiceTest, LockedSessionShowsAsLockScreenUntilUnlocked)
{
    sys::EmulatedSessions sessions;
    const uint32_t session_id = sessions.add(QStringLiteral("user"), xvfb_->name(), false);
    ASSERT_NE(session_id, sys::kInvalidSessionId);

    for (ScreenCapturer::Type type : {ScreenCapturer::Type::WIN_GDI, ScreenCapturer::Type::WIN_DXGI})
    {
        SCOPED_TRACE(ScreenCapturer::typeToString(type));
        ScreenCapturerWrapper wrapper(type);
        QList<ScreenCapturer::ScreenType> reported;
        QObject::connect(&wrapper, &ScreenCapturerWrapper::sig_screenTypeChanged,
                         [&](ScreenCapturer::ScreenType screen_type, const QString&) { reported.append(screen_type); });
        ASSERT_TRUE(testing::waitUntil([&]() { return !reported.isEmpty(); }));
        EXPECT_EQ(reported, QList<ScreenCapturer::ScreenType>{ScreenCapturer::ScreenType::DESKTOP});

        enum Action { NONE, LOCK, UNLOCK };
        struct Step
        {
            Action action;
            std::vector<ScreenCapturer::ScreenType> reported;
        } const steps[] = {
            {LOCK, {ScreenCapturer::ScreenType::LOCK}},
            {NONE, {}},
            {UNLOCK, {ScreenCapturer::ScreenType::DESKTOP}},
            {NONE, {}},
        };
        for (const Step& step : steps)
        {
            SCOPED_TRACE(static_cast<int>(step.action));
            if (step.action == LOCK)
                ASSERT_TRUE(sessions.lock(session_id));
            else if (step.action == UNLOCK)
                ASSERT_TRUE(sessions.unlock(session_id));

            reported.clear();
            const Frame* frame = nullptr;
            const MouseCursor* cursor = nullptr;
            ASSERT_EQ(wrapper.captureFrame(&frame, &cursor), 0);
            ASSERT_TRUE(frame);
            EXPECT_EQ(std::vector<ScreenCapturer::ScreenType>(reported.begin(), reported.end()), step.reported);
        }
    }
}

TEST_F(CapturerChoiceTest, CapturingWakesTheScreenSaver)
{
    for (ScreenCapturer::Type type : {ScreenCapturer::Type::WIN_GDI, ScreenCapturer::Type::WIN_DXGI})
    {
        SCOPED_TRACE(ScreenCapturer::typeToString(type));
        std::unique_ptr<ScreenCapturer> capturer(
            ScreenCapturerWrapper::createCapturer(type, ScreenCapturer::Error::SUCCEEDED, nullptr));
        ASSERT_TRUE(capturer);

        draw_->activateScreenSaverForTesting();
        ASSERT_TRUE(draw_->isScreenSaverOnForTesting());

        // What the wrapper does before every capture.
        capturer->switchToInputDesktop();
        EXPECT_FALSE(draw_->isScreenSaverOnForTesting());
    }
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

// The desktop agent sleeps on the change descriptor between captures: a change on a still
// screen must make it readable by itself, and only a change may announce one.
TEST_F(CapturerChoiceTest, ChangeNoticeArrivesOnTheDescriptorOnlyAfterAChange)
{
    struct Case
    {
        const char* name;
        ScreenCapturer::Type type;
        bool notices;
    } const cases[] = {
        {"damage capturer", ScreenCapturer::Type::WIN_DXGI, true},
        {"full-copy capturer", ScreenCapturer::Type::WIN_GDI, false},
    };

    uint32_t colour = 0x3366CC;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        ScreenCapturerWrapper wrapper(test.type);
        const Frame* frame = nullptr;
        const MouseCursor* cursor = nullptr;
        ASSERT_EQ(wrapper.captureFrame(&frame, &cursor), 0);
        const int descriptor = wrapper.changeDescriptor();

        const QRect changed(40, 60, 10, 16);
        colour ^= 0xFFFFFF;
        if (!test.notices)
        {
            EXPECT_EQ(descriptor, -1);
            draw_->fillRectForTesting(changed, colour);
            EXPECT_FALSE(wrapper.takeChangeNotice());
            continue;
        }
        ASSERT_GE(descriptor, 0);

        // A still screen announces nothing.
        EXPECT_FALSE(wrapper.takeChangeNotice());

        // Drawn by another client; the server has handled it when this returns.
        draw_->fillRectForTesting(changed, colour);
        pollfd ready{descriptor, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 10000), 1);
        EXPECT_TRUE(wrapper.takeChangeNotice());
        // One notice per change until the change is captured.
        draw_->fillRectForTesting(changed.translated(20, 0), colour);
        draw_->sync();
        EXPECT_FALSE(wrapper.takeChangeNotice());

        ASSERT_EQ(wrapper.captureFrame(&frame, &cursor), 0);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->constUpdatedRegion().contains(changed));
        EXPECT_TRUE(frame->constUpdatedRegion().contains(changed.translated(20, 0)));
        EXPECT_EQ(pixelAt(frame, changed.x(), changed.y()), colour);
        // Whatever the capture took is not announced again.
        EXPECT_FALSE(wrapper.takeChangeNotice());

        // The next change after the capture is announced anew.
        draw_->fillRectForTesting(changed, colour ^ 0x00FF00);
        ready.revents = 0;
        ASSERT_EQ(::poll(&ready, 1, 10000), 1);
        EXPECT_TRUE(wrapper.takeChangeNotice());
    }
}

// Looked up by name before anything in this test names the types, as a queued connection or a
// log line may do before the first capturer exists.
TEST(CapturerMetaTypesTest, EnumsAreKnownByTheirQualifiedNamesFromTheStart)
{
    const char* const names[] = {
        "base::ScreenCapturer::Type",
        "base::ScreenCapturer::Error",
        "base::ScreenCapturer::ScreenType",
    };
    std::vector<QMetaType> by_name;
    for (const char* name : names)
        by_name.push_back(QMetaType::fromName(name));

    const QMetaType expected[] = {
        QMetaType::fromType<ScreenCapturer::Type>(),
        QMetaType::fromType<ScreenCapturer::Error>(),
        QMetaType::fromType<ScreenCapturer::ScreenType>(),
    };
    ASSERT_EQ(std::size(expected), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(by_name[i], expected[i]) << names[i];
}

} // namespace
} // namespace base
