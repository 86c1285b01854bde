// GoogleTest entry point for tests in which this test process is the user interface of the
// emulated console session. The service takes a linking process to be in the session that its
// start environment names, so the process runs with KELTO_SESSION_ID set to the id the first
// emulated session gets; without it, it starts itself again with it.

#include "base/logging.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    static const char kConsoleSessionId[] = "1";

    // The service starts its user interface with "--hidden" where a user logs on; the tests
    // never want that copy of the test program.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--hidden") == 0)
            _exit(0);
    }

    const char* session_id = std::getenv("KELTO_SESSION_ID");
    if (!session_id || std::strcmp(session_id, kConsoleSessionId) != 0)
    {
        setenv("KELTO_SESSION_ID", kConsoleSessionId, 1);
        execv("/proc/self/exe", argv);
        return 127;
    }

    testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(base::messageHandler);
    return RUN_ALL_TESTS();
}
