#include "host/user_session/confirmation_queue.h"

#include <gtest/gtest.h>

namespace host {
namespace {

struct AdmitCase
{
    const char* name;
    qsizetype waiting;
    int same_account;
    bool admitted;
};

// The caps hold at their edges: one below each lets the newcomer wait, reaching either refuses.
TEST(ConfirmationQueueTest, AdmitsUpToBothCaps)
{
    constexpr int kUser = ConfirmationQueue::kMaxPerUser;
    constexpr qsizetype kTotal = ConfirmationQueue::kMaxTotal;
    const AdmitCase cases[] = {
        { "empty queue", 0, 0, true },
        { "one below the account's cap", kUser - 1, kUser - 1, true },
        { "account's cap reached", kUser, kUser, false },
        { "account's cap reached among others", kTotal - 1, kUser, false },
        { "others' sessions do not count for the account", kTotal - 1, 0, true },
        { "total cap reached by other accounts", kTotal, 0, false },
        { "over both caps", kTotal + 1, kUser + 1, false },
    };
    for (const AdmitCase& c : cases)
        EXPECT_EQ(ConfirmationQueue::admits(c.waiting, c.same_account), c.admitted) << c.name;
}

} // namespace
} // namespace host
