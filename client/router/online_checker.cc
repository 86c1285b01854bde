#include "client/router/online_checker.h"

#include "base/logging.h"
#include "client/router/online_checker_direct.h"

#include <limits>

namespace client {

namespace {

bool isHostId(const QString& address)
{
    for (QChar ch : address)
    {
        if (!ch.isDigit())
            return false;
    }
    return true;
}

} // namespace

OnlineChecker::OnlineChecker()
    : io_thread_(base::Thread::ASIO_DISPATCHER)
{
    // Both run on the I/O thread itself: the workers are created and destroyed there, so their
    // sockets use that thread's io_context.
    connect(&io_thread_, &QThread::started, this, &OnlineChecker::onBeforeThreadRunning,
            Qt::DirectConnection);
    connect(&io_thread_, &QThread::finished, this, &OnlineChecker::onAfterThreadRunning,
            Qt::DirectConnection);
    LOG(INFO) << "Ctor";
}

OnlineChecker::~OnlineChecker()
{
    LOG(INFO) << "Dtor BEGIN";
    io_thread_.stop();
    LOG(INFO) << "Dtor END";
}

void OnlineChecker::setTimeoutsForTesting(std::chrono::milliseconds direct,
                                          std::chrono::milliseconds router)
{
    direct_timeout_ = direct;
    router_timeout_ = router;
}

void OnlineChecker::start(const std::optional<RouterConfig>& router_config,
                          const ComputerList& computers)
{
    LOG(INFO) << "Start online checker (total computers:" << computers.size() << ")";

    router_config_ = router_config;

    for (const Computer& computer : computers)
    {
        if (isHostId(computer.address))
        {
            // Digits only but more than 64 bits: no host can have that ID; 0 asks for none.
            bool ok = false;
            uint64_t host_id = computer.address.toULongLong(&ok, 10);
            if (!ok)
                host_id = 0;
            router_computers_.append(OnlineCheckerRouter::Computer{ computer.computer_id, host_id });
        }
        else
        {
            direct_computers_.append(computer);
        }
    }

    io_thread_.start();
}

void OnlineChecker::onBeforeThreadRunning()
{
    LOG(INFO) << "Starting new I/O thread";

    if (!router_config_.has_value())
    {
        LOG(INFO) << "No router config";
        router_finished_ = true;
    }
    else if (router_computers_.isEmpty())
    {
        LOG(INFO) << "Computer list for ROUTER is empty";
        router_finished_ = true;
    }
    else
    {
        LOG(INFO) << "Computers for ROUTER checking:" << router_computers_.size();
        router_checker_ = new OnlineCheckerRouter(
            *router_config_, router_timeout_.value_or(OnlineCheckerRouter::kTimeout));
        connect(router_checker_, &OnlineCheckerRouter::sig_checkerResult,
                this, &OnlineChecker::onRouterCheckerResult, Qt::DirectConnection);
        connect(router_checker_, &OnlineCheckerRouter::sig_checkerFinished,
                this, &OnlineChecker::onRouterCheckerFinished, Qt::DirectConnection);
        router_checker_->start(router_computers_);
    }

    if (direct_computers_.isEmpty())
    {
        LOG(INFO) << "Computer list for DIRECT is empty";
        direct_finished_ = true;
    }
    else
    {
        LOG(INFO) << "Computers for DIRECT checking:" << direct_computers_.size();
        direct_checker_ =
            new OnlineCheckerDirect(direct_timeout_.value_or(OnlineCheckerDirect::kTimeout));
        connect(direct_checker_, &OnlineCheckerDirect::sig_checkerResult,
                this, &OnlineChecker::onDirectCheckerResult, Qt::DirectConnection);
        connect(direct_checker_, &OnlineCheckerDirect::sig_checkerFinished,
                this, &OnlineChecker::onDirectCheckerFinished, Qt::DirectConnection);
        direct_checker_->start(direct_computers_);
    }

    // Nothing was started, or everything started has finished already.
    if (direct_finished_ && router_finished_)
        emitFinished();
}

void OnlineChecker::emitFinished()
{
    if (finished_emitted_)
        return;
    finished_emitted_ = true;
    Q_EMIT sig_checkerFinished();
}

void OnlineChecker::onAfterThreadRunning()
{
    LOG(INFO) << "I/O thread stopping...";

    delete direct_checker_;
    direct_checker_ = nullptr;

    delete router_checker_;
    router_checker_ = nullptr;

    LOG(INFO) << "I/O thread stopped";
}

void OnlineChecker::onDirectCheckerResult(int computer_id, bool online)
{
    Q_EMIT sig_checkerResult(computer_id, online);
}

void OnlineChecker::onDirectCheckerFinished()
{
    direct_finished_ = true;
    LOG(INFO) << "DIRECT checker finished (r=" << router_finished_ << ", d=" << direct_finished_
              << ")";
    if (router_finished_)
        emitFinished();
}

void OnlineChecker::onRouterCheckerResult(int computer_id, bool online)
{
    Q_EMIT sig_checkerResult(computer_id, online);
}

void OnlineChecker::onRouterCheckerFinished()
{
    router_finished_ = true;
    LOG(INFO) << "ROUTER checker finished (r=" << router_finished_ << ", d=" << direct_finished_
              << ")";
    if (direct_finished_)
        emitFinished();
}

} // namespace client
