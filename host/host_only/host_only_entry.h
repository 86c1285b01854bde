// The host-only roles of the one executable, for machines that are only reached: the tray
// interface (kHostUiOption) and the service that runs the host server alone (kHostServiceOption,
// registered as "kelto-host-service" by the host configuration dialog). main() starts logging
// and calls one of these on the main thread; each returns the process exit code.

#ifndef HOST_HOST_ONLY_HOST_ONLY_ENTRY_H
#define HOST_HOST_ONLY_HOST_ONLY_ENTRY_H

namespace host {

extern const char kHostUiOption[];
extern const char kHostServiceOption[];
// With kHostUiOption: only the configuration dialog (the tray window's elevated run of it).
extern const char kHostConfigOption[];

// The tray window, one instance per user: a second start brings the running window to the
// front. With |config_only| the settings password check and the configuration dialog run
// instead, and the process ends when the dialog closes.
int runHostUserInterface(int& argc, char* argv[], bool config_only);

// The host server under the service manager until the manager stops it.
int runHostService(int& argc, char* argv[]);

} // namespace host

#endif // HOST_HOST_ONLY_HOST_ONLY_ENTRY_H
