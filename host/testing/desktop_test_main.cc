// GoogleTest entry point for the desktop session tests: the main thread runs the asio event
// dispatcher, as the service's thread does, so local channels and servers can live on it.

#include "base/asio_event_dispatcher.h"
#include "base/logging.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(base::messageHandler);
    return RUN_ALL_TESTS();
}
