// The service role of the executable: installs, removes, starts or stops the service
// "kelto-service" from the command line, prints the host ID, or (with "--service", or when
// started by the service manager) runs the all-in-one service until the manager stops it.
// Called once by main() on the main thread after logging has started; its result is the
// process exit code.

#ifndef ALL_IN_ONE_SERVICE_SERVICE_ENTRY_POINT_H
#define ALL_IN_ONE_SERVICE_SERVICE_ENTRY_POINT_H

class QTextStream;

namespace all_in_one {

int serviceEntryPoint(int& argc, char** argv);

// Starts "kelto-service" and waits for its ready report; writes the outcome to |out| (on failure
// the reasons, one per line, after the failure line; the service is stopped again): 0 when every
// role listens, 1 otherwise.
int startService(QTextStream& out);

// Stops "kelto-service" and writes the outcome to |out|: 0 when it stopped, 1 otherwise.
int stopService(QTextStream& out);

} // namespace all_in_one

#endif // ALL_IN_ONE_SERVICE_SERVICE_ENTRY_POINT_H
