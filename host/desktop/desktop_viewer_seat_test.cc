#include "host/desktop/desktop_viewer_seat.h"

#include "host/desktop/client_session_desktop.h"
#include "host/desktop/desktop_viewer_group.h"

#include <gtest/gtest.h>

namespace host {
namespace {

const char* roleName(ViewerRole role)
{
    switch (role)
    {
        case ViewerRole::ALONE:
            return "ALONE";
        case ViewerRole::LEADER:
            return "LEADER";
        case ViewerRole::FOLLOWER:
            return "FOLLOWER";
        case ViewerRole::AWAITING_WHOLE:
            return "AWAITING_WHOLE";
    }
    return "?";
}

TEST(DesktopViewerSeatTest, RolesFollowTheirTransitions)
{
    ClientSessionDesktop first_viewer{ nullptr };
    ClientSessionDesktop second_viewer{ nullptr };
    DesktopViewerSeat first(&first_viewer);
    DesktopViewerSeat second(&second_viewer);
    const std::string key = "viewer-seat-test";

    EXPECT_EQ(first.leave(), ViewerRole::ALONE);
    EXPECT_EQ(first.join(key), ViewerRole::LEADER);
    EXPECT_FALSE(first.hasFollowers());
    EXPECT_FALSE(first.group()->takeWholePictureRequest());

    // A viewer that joins a running stream waits for a whole picture, and has asked for one.
    EXPECT_EQ(second.join(key), ViewerRole::AWAITING_WHOLE);
    EXPECT_TRUE(second.isIn(key));
    EXPECT_TRUE(second.isCurrent(first.group()->id()));
    EXPECT_EQ(first.viewers(), 2);
    EXPECT_TRUE(first.hasFollowers());
    EXPECT_FALSE(second.hasFollowers());
    EXPECT_TRUE(first.group()->takeWholePictureRequest());

    struct Step
    {
        bool whole;
        bool dropping;
        bool passed;
        ViewerRole after;
        // Whether the queue's draining then asks the leader for a whole picture.
        bool asks_after_drain;
    } const steps[] = {
        { false, false, false, ViewerRole::AWAITING_WHOLE, true },
        { true, false, true, ViewerRole::FOLLOWER, false },
        { false, false, true, ViewerRole::FOLLOWER, false },
        { false, true, false, ViewerRole::AWAITING_WHOLE, true },
        { true, true, false, ViewerRole::AWAITING_WHOLE, true },
        { true, false, true, ViewerRole::FOLLOWER, false },
    };
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        const Step& step = steps[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(second.passPublished(step.whole, step.dropping), step.passed);
        EXPECT_EQ(second.role(), step.after) << roleName(second.role());
        second.requestWholePictureIfAwaiting();
        EXPECT_EQ(first.group()->takeWholePictureRequest(), step.asks_after_drain);
    }

    second.takeLead();
    EXPECT_TRUE(second.isLeader());
    second.reportPending(7);
    EXPECT_EQ(second.reportedPending(), 7u);

    EXPECT_EQ(second.leave(), ViewerRole::LEADER);
    EXPECT_EQ(second.role(), ViewerRole::ALONE);
    EXPECT_EQ(second.viewers(), 0);
    EXPECT_FALSE(second.isIn(key));
    EXPECT_EQ(first.viewers(), 1);
    EXPECT_EQ(first.leave(), ViewerRole::LEADER);
    EXPECT_EQ(first.group(), nullptr);
}

} // namespace
} // namespace host
