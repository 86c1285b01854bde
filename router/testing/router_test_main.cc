// GoogleTest entry point of the router tests: the main thread runs the asio event dispatcher,
// as the service's main thread does, so the router and the tests' peers share one event loop.

#include "base/asio_event_dispatcher.h"
#include "base/crypto/scoped_crypto_initializer.h"
#include "base/logging.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(base::messageHandler);
    base::ScopedCryptoInitializer crypto_initializer;
    if (!crypto_initializer.isSucceeded())
        return 1;
    return RUN_ALL_TESTS();
}
