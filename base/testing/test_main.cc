// GoogleTest entry point for Kelto's unit tests: a QCoreApplication exists for the whole run
// (QGuiApplication when KELTO_TEST_GUI is defined), and log lines go to standard error.

#include "base/logging.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(base::messageHandler);
    return RUN_ALL_TESTS();
}
