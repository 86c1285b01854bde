#include "base/peer/login_throttle.h"

#include "base/logging.h"

#include <algorithm>

namespace base {

namespace {

std::chrono::milliseconds waitUntil(LoginThrottle::Clock::time_point when,
                                    LoginThrottle::Clock::time_point now)
{
    if (when <= now)
        return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(when - now);
}

} // namespace

// static
QString LoginThrottle::pairKey(const QString& name, const QString& network)
{
    // A name may hold any character but NUL; the network never does.
    return name + QChar(0) + network;
}

LoginThrottle::Clock::time_point LoginThrottle::Lane::nextFree(std::chrono::milliseconds step,
                                                               Clock::time_point now)
{
    Clock::time_point next = now;
    if (last_answer != Clock::time_point())
        next = std::max(next, last_answer + step);
    for (auto it = waiters.begin(); it != waiters.end();)
    {
        if (now >= it->second + kMaxWait)
        {
            it = waiters.erase(it);
            continue;
        }
        next = std::max(next, it->second + step);
        ++it;
    }
    return next;
}

LoginThrottle::Admission LoginThrottle::admit(const QString& name, const QString& network)
{
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    const Lanes lanes = lanesOf(name, network, now, true);

    // The first answer that every lane of the login has free.
    Clock::time_point due = now;
    for (int i = 0; i < 3; ++i)
    {
        if (lanes.lane[i])
            due = std::max(due, lanes.lane[i]->nextFree(lanes.step[i], now));
    }

    Admission admission;
    admission.delay = waitUntil(due, now);
    if (admission.delay > kMaxWait)
    {
        admission.refused = true;
        admission.delay = std::chrono::milliseconds(0);
        return admission;
    }

    admission.ticket = ++next_ticket_;
    for (Lane* lane : lanes.lane)
    {
        if (lane)
            lane->waiters.emplace(admission.ticket, due);
    }
    return admission;
}

void LoginThrottle::answered(uint64_t ticket, const QString& name, const QString& network)
{
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    // Every lane of the login notes the answer, also one that was not in use yet: once it is,
    // the next answer keeps its step from this one.
    const Lanes lanes = lanesOf(name, network, now, false);
    for (Lane* lane : lanes.lane)
    {
        if (lane)
            lane->last_answer = now;
    }
    release(ticket, name, network, now);
}

void LoginThrottle::abandoned(uint64_t ticket, const QString& name, const QString& network)
{
    std::lock_guard lock(mutex_);
    release(ticket, name, network, now_());
}

void LoginThrottle::release(uint64_t ticket, const QString& name, const QString& network,
                            Clock::time_point now)
{
    Entry* entries[] = { find(&pairs_, pairKey(name, network), now), find(&names_, name, now),
                         find(&networks_, network, now) };
    for (Entry* entry : entries)
    {
        if (!entry)
            continue;
        for (Lane& lane : entry->lanes)
            lane.waiters.erase(ticket);
    }
}

void LoginThrottle::onFailure(const QString& name, const QString& network)
{
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    countFailure(&pairs_, pairKey(name, network), "as", free_failures_, std::chrono::milliseconds(0),
                 now);
    countFailure(&names_, name, "as", shared_free_failures_, shared_step_, now);
    countFailure(&networks_, network, "from", shared_free_failures_, shared_step_, now);
}

void LoginThrottle::onSuccess(const QString& name, const QString& network)
{
    std::lock_guard lock(mutex_);
    const QString key = pairKey(name, network);
    touch(&successes_, key, now_());
    auto it = pairs_.entries.find(key);
    if (it == pairs_.entries.end())
        return;
    // A login of the pair still waiting keeps its place; the count starts afresh.
    if (it->lanes[0].waiters.empty())
    {
        pairs_.by_age.erase(it->age);
        pairs_.entries.erase(it);
        return;
    }
    it->failures = 0;
}

int LoginThrottle::failures(const QString& name, const QString& network)
{
    std::lock_guard lock(mutex_);
    const Entry* entry = find(&pairs_, pairKey(name, network), now_());
    return entry ? entry->failures : 0;
}

void LoginThrottle::setLimitsForTesting(int free_failures, std::chrono::milliseconds first_delay)
{
    std::lock_guard lock(mutex_);
    free_failures_ = free_failures;
    first_delay_ = first_delay;
}

void LoginThrottle::setClockForTesting(std::function<Clock::time_point()> now)
{
    std::lock_guard lock(mutex_);
    now_ = std::move(now);
}

void LoginThrottle::setSharedLimitsForTesting(int free_failures, std::chrono::milliseconds step)
{
    std::lock_guard lock(mutex_);
    shared_free_failures_ = free_failures;
    shared_step_ = step;
}

std::chrono::milliseconds LoginThrottle::pairStep(int failures) const
{
    if (failures <= free_failures_)
        return std::chrono::milliseconds(0);
    const int doublings = std::min(failures - free_failures_ - 1, 16);
    return std::min(first_delay_ * (int64_t{ 1 } << doublings), std::max(kMaxDelay, first_delay_));
}

LoginThrottle::Entry* LoginThrottle::find(Table* table, const QString& key, Clock::time_point now)
{
    auto it = table->entries.find(key);
    if (it == table->entries.end())
        return nullptr;
    if (now - it->last_seen < table->forget_after)
        return &*it;

    // Forgotten; a login waiting in it keeps the entry until it is answered or gone.
    if (!it->lanes[0].waiters.empty() || !it->lanes[1].waiters.empty())
    {
        it->failures = 0;
        return &*it;
    }
    table->by_age.erase(it->age);
    table->entries.erase(it);
    return nullptr;
}

LoginThrottle::Lanes LoginThrottle::lanesOf(const QString& name, const QString& network,
                                            Clock::time_point now, bool only_active)
{
    Lanes lanes;
    Entry* pair = find(&pairs_, pairKey(name, network), now);
    Entry* by_name = find(&names_, name, now);
    Entry* by_network = find(&networks_, network, now);

    if (pair && (!only_active || pair->failures > free_failures_))
    {
        lanes.lane[0] = &pair->lanes[0];
        lanes.step[0] = pairStep(pair->failures);
    }
    // A network where the name logged in lately answers to its own lanes only, so that no
    // stranger elsewhere can take its place.
    const bool owners_network = find(&successes_, pairKey(name, network), now) != nullptr;
    if (by_name && !owners_network && (!only_active || by_name->failures > shared_free_failures_))
    {
        // Networks that have failed at this name queue apart from those that have not.
        const bool failed_here = pair && pair->failures > 0;
        lanes.lane[1] = &by_name->lanes[failed_here ? 1 : 0];
        lanes.step[1] = shared_step_;
    }
    if (by_network && (!only_active || by_network->failures > shared_free_failures_))
    {
        lanes.lane[2] = &by_network->lanes[0];
        lanes.step[2] = shared_step_;
    }
    return lanes;
}

LoginThrottle::Entry* LoginThrottle::touch(Table* table, const QString& key, Clock::time_point now)
{
    Entry* entry = find(table, key, now);
    if (!entry)
    {
        if (table->entries.size() >= max_entries_ && !table->by_age.empty())
        {
            // The one whose last failure (or success) is oldest makes room.
            auto oldest = table->by_age.begin();
            table->entries.remove(oldest->second);
            table->by_age.erase(oldest);
        }
        entry = &table->entries[key];
    }
    else
    {
        table->by_age.erase(entry->age);
    }
    entry->last_seen = now;
    entry->age = ++next_age_;
    table->by_age.emplace(entry->age, key);
    return entry;
}

void LoginThrottle::countFailure(Table* table, const QString& key, const char* what,
                                 int free_failures, std::chrono::milliseconds step,
                                 Clock::time_point now)
{
    Entry* entry = touch(table, key, now);
    ++entry->failures;
    // The next answer keeps a step from this failure too; only the lane of a name's clean
    // networks is spaced by its answers alone.
    Lane& spaced = entry->lanes[table == &names_ ? 1 : 0];
    spaced.last_answer = std::max(spaced.last_answer, now);

    // Told when the slowing starts and each time the step has grown.
    const int over = entry->failures - free_failures;
    const std::chrono::milliseconds shown = step.count() ? step : pairStep(entry->failures);
    if (over == 1 || (over > 1 && step.count() == 0 && shown != pairStep(entry->failures - 1)))
    {
        LOG(WARNING) << "Logins" << what << QString(key).replace(QChar(0), QStringLiteral(" from "))
                     << "are slowed after" << entry->failures
                     << "failed attempts: one answer each" << shown.count() << "ms";
    }
}

} // namespace base
