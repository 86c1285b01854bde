#include "client/session_thread.h"

#include "base/logging.h"
#include "client/client.h"

namespace client {

SessionThread::SessionThread(Factory factory, QObject* parent)
    : QThread(parent),
      factory_(std::move(factory))
{
    LOG(INFO) << "Ctor";
}

SessionThread::~SessionThread()
{
    LOG(INFO) << "Dtor";
}

void SessionThread::waitUntilClientCreated()
{
    created_.acquire();
}

void SessionThread::run()
{
    Client* client = factory_ ? factory_() : nullptr;
    created_.release();
    Q_EMIT clientCreated(client);

    exec();

    // The client's destructor runs here, on the thread its timers and children belong to.
    delete client;
}

} // namespace client
