#include "relay/sessions_worker.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "relay/key_pool.h"
#include "relay/session_manager.h"

namespace relay {

SessionsWorker::SessionsWorker(const QString& listen_interface, uint16_t peer_port,
                               std::chrono::minutes peer_idle_timeout, bool statistics_enabled,
                               std::chrono::seconds statistics_interval,
                               std::shared_ptr<KeyPool> shared_pool, size_t max_pending,
                               QObject* parent)
    : QObject(parent),
      listen_interface_(listen_interface),
      peer_port_(peer_port),
      peer_idle_timeout_(peer_idle_timeout),
      statistics_enabled_(statistics_enabled),
      statistics_interval_(statistics_interval),
      max_pending_(max_pending),
      key_pool_(std::move(shared_pool)),
      thread_(base::Thread::ASIO_DISPATCHER)
{
    LOG(INFO) << "Ctor";
    // Both run on the worker's thread itself.
    connect(&thread_, &QThread::started, this, &SessionsWorker::onBeforeThreadRunning,
            Qt::DirectConnection);
    connect(&thread_, &QThread::finished, this, &SessionsWorker::onAfterThreadRunning,
            Qt::DirectConnection);
}

SessionsWorker::~SessionsWorker()
{
    LOG(INFO) << "Dtor";
    thread_.stop();
    session_manager_.reset();
    key_pool_.reset();
}

void SessionsWorker::start()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Starting session worker";
    thread_.start(QThread::InheritPriority);
}

void SessionsWorker::onBeforeThreadRunning()
{
    LOG(INFO) << "Before thread running";

    asio::ip::address listen_address;
    if (listen_interface_.isEmpty())
    {
        listen_address = asio::ip::address_v6::any();
    }
    else
    {
        const std::string text = listen_interface_.toLocal8Bit().toStdString();
        std::error_code error_code;
        listen_address = asio::ip::make_address_v6(text, error_code);
        if (error_code)
            listen_address = asio::ip::make_address_v4(text, error_code);
        if (error_code)
        {
            LOG(ERROR) << "Unable to get listen address:" << error_code;
            Q_EMIT sig_listenFailed();
            return;
        }
    }

    LOG(INFO) << "Listen interface:"
              << (listen_interface_.isEmpty() ? QStringLiteral("ANY") : listen_interface_) << ":"
              << peer_port_;

    session_manager_ = std::make_unique<SessionManager>(
        listen_address, peer_port_, peer_idle_timeout_, statistics_enabled_, statistics_interval_,
        max_pending_);

    connect(session_manager_.get(), &SessionManager::sig_sessionStarted, this,
            &SessionsWorker::sig_sessionStarted, Qt::QueuedConnection);
    connect(session_manager_.get(), &SessionManager::sig_sessionFinished, this,
            &SessionsWorker::sig_sessionFinished, Qt::QueuedConnection);
    connect(session_manager_.get(), &SessionManager::sig_sessionStatistics, this,
            &SessionsWorker::sig_sessionStatistics, Qt::QueuedConnection);
    connect(this, &SessionsWorker::sig_disconnectSession, session_manager_.get(),
            &SessionManager::disconnectSession, Qt::QueuedConnection);

    if (session_manager_->start(std::move(key_pool_)))
        Q_EMIT sig_listening(session_manager_->localPort());
    else
        Q_EMIT sig_listenFailed();
}

void SessionsWorker::onAfterThreadRunning()
{
    LOG(INFO) << "After thread running";
    session_manager_.reset();
}

} // namespace relay
