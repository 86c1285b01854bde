#include "base/logging.h"
#include "version.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstring>

namespace {

void printUsage(QTextStream& out)
{
    out << "Usage: kelto_all_in_one [options]\n"
           "\n"
           "Options:\n"
           "  --help                Show this help and exit.\n"
           "  --version             Show the version and exit.\n"
           "  --log-level <level>   Minimum log severity (0 INFO, 1 WARNING, 2 ERROR, 3 FATAL).\n";
}

} // namespace

int main(int argc, char* argv[])
{
    QTextStream out(stdout);
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--help") == 0)
        {
            printUsage(out);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0)
        {
            out << "Kelto " << KELTO_VERSION_STRING << "\n";
            return 0;
        }
    }

    printUsage(out);
    return 1;
}
