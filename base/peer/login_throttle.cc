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

LoginThrottle::Admission LoginThrottle::admit(const QString& name, const QString& network)
{
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    const Lanes lanes = lanesOf(name, network, now, true);

    Admission admission;
    for (int i = 0; i < 3; ++i)
    {
        const Lane* lane = lanes.lane[i];
        if (!lane)
            continue;
        if (lane->waiter != 0 && now < lane->waiter_due + kMaxWait)
        {
            admission.refused = true;
            return admission;
        }
        if (lane->last_answer != Clock::time_point())
        {
            const std::chrono::milliseconds wait = waitUntil(lane->last_answer + lanes.step[i], now);
            if (wait > kMaxWait)
            {
                admission.refused = true;
                return admission;
            }
            admission.delay = std::max(admission.delay, wait);
        }
    }

    admission.ticket = ++next_ticket_;
    for (Lane* lane : lanes.lane)
    {
        if (lane)
        {
            lane->waiter = admission.ticket;
            lane->waiter_due = now + admission.delay;
        }
    }
    return admission;
}

void LoginThrottle::answered(uint64_t ticket, const QString& name, const QString& network)
{
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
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
    release(ticket, name, network, Clock::now());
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
        {
            if (lane.waiter == ticket)
                lane.waiter = 0;
        }
    }
}

void LoginThrottle::onFailure(const QString& name, const QString& network)
{
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    countFailure(&pairs_, pairKey(name, network), "as", free_failures_, std::chrono::milliseconds(0),
                 now);
    countFailure(&names_, name, "as", shared_free_failures_, shared_step_, now);
    countFailure(&networks_, network, "from", shared_free_failures_, shared_step_, now);
}

void LoginThrottle::onSuccess(const QString& name, const QString& network)
{
    std::lock_guard lock(mutex_);
    auto it = pairs_.entries.find(pairKey(name, network));
    if (it == pairs_.entries.end())
        return;
    pairs_.by_age.erase(it->age);
    pairs_.entries.erase(it);
}

int LoginThrottle::failures(const QString& name, const QString& network)
{
    std::lock_guard lock(mutex_);
    const Entry* entry = find(&pairs_, pairKey(name, network), Clock::now());
    return entry ? entry->failures : 0;
}

void LoginThrottle::setLimitsForTesting(int free_failures, std::chrono::milliseconds first_delay)
{
    std::lock_guard lock(mutex_);
    free_failures_ = free_failures;
    first_delay_ = first_delay;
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
    if (now - it->last_failure < kForgetAfter)
        return &*it;

    // Forgotten; a login waiting in it keeps the entry until it is answered or gone.
    if (it->lanes[0].waiter != 0 || it->lanes[1].waiter != 0)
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
    if (by_name && (!only_active || by_name->failures > shared_free_failures_))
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

void LoginThrottle::countFailure(Table* table, const QString& key, const char* what,
                                 int free_failures, std::chrono::milliseconds step,
                                 Clock::time_point now)
{
    Entry* entry = find(table, key, now);
    if (!entry)
    {
        if (table->entries.size() >= max_entries_ && !table->by_age.empty())
        {
            // The one whose last failure is oldest makes room.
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

    ++entry->failures;
    entry->last_failure = now;
    // The next answer keeps a step from this failure too; only the lane of a name's clean
    // networks is spaced by its answers alone.
    Lane& spaced = entry->lanes[table == &names_ ? 1 : 0];
    spaced.last_answer = std::max(spaced.last_answer, now);
    entry->age = ++next_age_;
    table->by_age.emplace(entry->age, key);

    // Told when the slowing starts and each time the step has doubled.
    const int over = entry->failures - free_failures;
    if (over > 0 && (over & (over - 1)) == 0)
    {
        const std::chrono::milliseconds shown = step.count() ? step : pairStep(entry->failures);
        if (step.count() == 0 || over == 1)
        {
            LOG(WARNING) << "Logins" << what << QString(key).replace(QChar(0), QStringLiteral(" from "))
                         << "are slowed after" << entry->failures
                         << "failed attempts: one answer each" << shown.count() << "ms";
        }
    }
}

} // namespace base
