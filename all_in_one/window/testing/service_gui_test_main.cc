// GoogleTest entry point of tests that run the service and a main window in one process: the
// main thread runs the asio event dispatcher, as the service's main thread does, under a widget
// application on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "base/asio_event_dispatcher.h"
#include "base/crypto/scoped_crypto_initializer.h"
#include "base/logging.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
    QApplication application(argc, argv);
    qInstallMessageHandler(base::messageHandler);
    base::ScopedCryptoInitializer crypto_initializer;
    if (!crypto_initializer.isSucceeded())
        return 1;
    return RUN_ALL_TESTS();
}
