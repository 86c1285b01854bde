#include "all_in_one/service/held_port_retry.h"

#include "all_in_one/service/role.h"
#include "base/logging.h"
#include "base/sequence_checker.h"

#include <QTimer>

namespace all_in_one {

HeldPortRetry::HeldPortRetry(const QList<Role*>& roles, QObject* parent)
    : QObject(parent),
      roles_(roles),
      held_(roles.size(), false)
{
}

HeldPortRetry::~HeldPortRetry() = default;

void HeldPortRetry::watch()
{
    const Role* first = nullptr;
    for (qsizetype i = 0; i < roles_.size(); ++i)
    {
        held_[i] = roles_[i]->waitsForPort();
        if (held_[i] && !first)
            first = roles_[i];
    }
    if (!first)
    {
        if (timer_)
            timer_->stop();
        return;
    }
    if (!timer_)
    {
        timer_ = new QTimer(this);
        timer_->setInterval(kRetryMs);
        connect(timer_, &QTimer::timeout, this, &HeldPortRetry::retry);
    }
    if (!timer_->isActive())
    {
        LOG(WARNING) << "Another program holds the port of the" << first->name() << "; retrying every"
                     << kRetryMs / 1000 << "s";
        timer_->start();
    }
}

void HeldPortRetry::stop()
{
    if (timer_)
        timer_->stop();
    held_.fill(false);
}

void HeldPortRetry::retry()
{
    DCHECK_ON_OWN_THREAD(this);
    // Only once the port is free: a start against a held port would only log its failure again.
    // A role's new start may look at every role again (watch), so each flag is read as it stands.
    for (qsizetype i = 0; i < roles_.size(); ++i)
    {
        if (held_[i] && !roles_[i]->isPortHeld())
        {
            held_[i] = false;
            held_[i] = roles_[i]->takePort();
        }
    }
    if (!held_.contains(true) && timer_)
        timer_->stop();
}

} // namespace all_in_one
