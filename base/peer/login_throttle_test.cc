#include "base/peer/login_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

// Logins against one throttle on a clock of its own: each login that is let in is answered when
// its wait is over and then ends as the caller says (a wrong or a right password).
class Logins
{
public:
    Logins() { throttle_.setClockForTesting([this] { return now_; }); }

    struct Pending
    {
        uint64_t ticket;
        Clock::time_point due;
        QString name;
        QString network;
        bool right;
    };

    // Starts a login; false when the throttle refuses it.
    bool start(const QString& name, const QString& network, bool right,
               std::chrono::milliseconds* delay = nullptr)
    {
        const LoginThrottle::Admission admission = throttle_.admit(name, network);
        if (delay)
            *delay = admission.delay;
        if (admission.refused)
            return false;
        pending_.push_back({ admission.ticket, now_ + admission.delay, name, network, right });
        return true;
    }

    // Moves the clock on by |step|, answering and ending the logins whose wait is over.
    void advance(std::chrono::milliseconds step)
    {
        now_ += step;
        for (auto it = pending_.begin(); it != pending_.end();)
        {
            if (it->due > now_)
            {
                ++it;
                continue;
            }
            throttle_.answered(it->ticket, it->name, it->network);
            if (it->right)
            {
                throttle_.onSuccess(it->name, it->network);
            }
            else
            {
                throttle_.onFailure(it->name, it->network);
                ++wrong_answers_;
            }
            it = pending_.erase(it);
        }
    }

    // Until every login started has its answer.
    void drain()
    {
        while (!pending_.empty())
            advance(100ms);
    }

    LoginThrottle throttle_;
    Clock::time_point now_ = Clock::time_point() + 1000h;
    std::vector<Pending> pending_;
    int wrong_answers_ = 0;
};

// A network for each |index|, as an attacker with endless networks takes a fresh one.
QString freshNetwork(int index)
{
    return QStringLiteral("10.%1.%2.0/24").arg(index / 256).arg(index % 256);
}

// Strangers who know an account's name and guess at it from a fresh network after every answer,
// with as many logins in flight as they like, never stand before the owner at a network where
// she logged in: each of her logins is answered at once. And the strangers together get no more
// than about one answered guess a second. Cases: a host account, the host's one-time account
// (its name is known to every client of the host) and a router's administrator.
TEST(LoginThrottleTest, OwnersNetworkIsAnsweredWhateverStrangersElsewhereDo)
{
    for (const char* name_text : { "alice", "#1234", "admin" })
    {
        SCOPED_TRACE(name_text);
        const QString name = QString::fromUtf8(name_text);
        const QString home = QStringLiteral("192.0.2.0/24");
        Logins logins;
        ASSERT_TRUE(logins.start(name, home, true));
        logins.drain();

        // The name's free failures, from networks of their own.
        int next_network = 0;
        for (int i = 0; i <= LoginThrottle::kSharedFreeFailures; ++i)
            ASSERT_TRUE(logins.start(name, freshNetwork(next_network++), false));
        logins.drain();
        const int free_answers = logins.wrong_answers_;

        // Ten minutes of 40 logins a second, a fresh network after each one let in; the owner
        // logs in every 30 s.
        const int ticks = 10 * 60 * 40;
        for (int tick = 0; tick < ticks; ++tick)
        {
            if (logins.start(name, freshNetwork(next_network), false))
                ++next_network;
            if (tick % (30 * 40) == 7)
            {
                std::chrono::milliseconds delay;
                EXPECT_TRUE(logins.start(name, home, true, &delay));
                EXPECT_LE(delay, 2s);
            }
            logins.advance(25ms);
        }
        logins.drain();
        const int guesses = logins.wrong_answers_ - free_answers;
        EXPECT_GT(guesses, 0);
        EXPECT_LE(guesses, 10 * 60 + 1);
    }
}

// A stranger on the owner's own network (behind the same NAT) who fails at her account once a
// minute, and whose login may be waiting just when she logs in, does not keep her right password
// out: it is answered within 10 s.
TEST(LoginThrottleTest, SameNetworkStrangerFailingOnceAMinuteDoesNotKeepTheOwnerOut)
{
    const QString name = QStringLiteral("alice");
    const QString home = QStringLiteral("192.0.2.0/24");
    Logins logins;
    ASSERT_TRUE(logins.start(name, home, true));
    logins.drain();

    // An hour of it. From the twentieth minute on the owner logs in every five minutes, just
    // after the stranger's login has started or half a minute later.
    for (int minute = 0; minute < 60; ++minute)
    {
        SCOPED_TRACE(minute);
        ASSERT_TRUE(logins.start(name, home, false));
        logins.advance(100ms);
        const bool owner = minute >= 20 && minute % 5 == 0;
        const auto offset = minute % 10 == 0 ? 0s : 30s;
        logins.advance(offset);
        if (owner)
        {
            std::chrono::milliseconds delay;
            EXPECT_TRUE(logins.start(name, home, true, &delay));
            EXPECT_LE(delay, 10s);
        }
        logins.advance(60s - offset - 100ms);
    }

    // And the stranger's guesses were still slowed: one network at one name spends its answers.
    for (int i = 0; i < 100; ++i)
        logins.start(name, home, false);
    int let_in = 0;
    for (int second = 0; second < 100; ++second)
    {
        let_in += logins.start(name, home, false) ? 1 : 0;
        logins.advance(1s);
    }
    EXPECT_LE(let_in, 100 / 2);
}

// Past its free failures a lane answers at its rate whoever waits in it: logins are spaced by its
// step and one that would wait longer than the longest wait is refused at once instead of
// queued; one that gives up gives its place back.
TEST(LoginThrottleTest, LaneAnswersAtItsRate)
{
    Logins logins;
    logins.throttle_.setLimitsForTesting(0, 4s);
    const QString network = QStringLiteral("192.0.2.0/24");
    logins.throttle_.onFailure("alice", network);

    std::vector<LoginThrottle::Admission> admitted;
    for (int i = 0; i < 4; ++i)
        admitted.push_back(logins.throttle_.admit("alice", network));
    EXPECT_EQ(admitted[0].delay, 4s);
    EXPECT_EQ(admitted[1].delay, 8s);
    EXPECT_TRUE(admitted[2].refused);
    EXPECT_TRUE(admitted[3].refused);
    // Another network does not wait in that lane.
    EXPECT_EQ(logins.throttle_.admit("alice", "198.51.100.0/24").delay.count(), 0);

    logins.throttle_.abandoned(admitted[1].ticket, "alice", network);
    EXPECT_EQ(logins.throttle_.admit("alice", network).delay, 8s);
}

} // namespace
} // namespace base
