#include "all_in_one/service/host_role.h"
#include "all_in_one/service/role.h"
#include "all_in_one/service/router_role.h"

#include <gtest/gtest.h>

namespace all_in_one {
namespace {

constexpr RoleState kStates[] = { RoleState::STOPPED, RoleState::STARTING, RoleState::RUNNING, RoleState::STOPPING,
                                  RoleState::FAILED };

// Every pair of states: only the moves a role makes are allowed.
TEST(RoleTest, AllowedTransitions)
{
    // Rows: from; columns: to, both in the order of kStates.
    const bool allowed[5][5] = {
        /* STOPPED  */ { false, true, false, false, false },
        /* STARTING */ { false, false, true, true, true },
        /* RUNNING  */ { false, false, false, true, false },
        /* STOPPING */ { true, false, false, false, false },
        /* FAILED   */ { false, true, false, true, false },
    };
    for (int from = 0; from < 5; ++from)
    {
        for (int to = 0; to < 5; ++to)
        {
            SCOPED_TRACE(::testing::Message() << from << " -> " << to);
            EXPECT_EQ(isAllowedTransition(kStates[from], kStates[to]), allowed[from][to]);
        }
    }
}

// The numbers the windows read: the host's 0-4, the router's 0-3 with its failure as 3.
TEST(RoleTest, EachRoleNumbersItsStates)
{
    struct Case
    {
        RoleState state;
        qint32 host;
        qint32 router;
    } const cases[] = {
        { RoleState::STOPPED, 0, 0 }, { RoleState::STARTING, 1, 1 }, { RoleState::RUNNING, 2, 2 },
        { RoleState::STOPPING, 3, 2 }, { RoleState::FAILED, 4, 3 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.state));
        EXPECT_EQ(HostRole::wireCode(c.state), c.host);
        EXPECT_EQ(RouterRole::wireCode(c.state), c.router);
    }
}

} // namespace
} // namespace all_in_one
