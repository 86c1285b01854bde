// The host's answer to a system-information request: one category of information chosen by the
// GUID text of the request, filled by that category's collector and stamped with a footer that
// names the category, so the client can match the reply to its page. Used by the
// system-information session and the "system_info" extension of desktop sessions. Runs
// synchronously on the caller's thread (the Processes category blocks it for 500 ms); keeps no
// state between calls.

#ifndef HOST_SYSTEM_INFO_SYSTEM_INFO_H
#define HOST_SYSTEM_INFO_SYSTEM_INFO_H

#include "proto/system_info.pb.h"

namespace host {

// Category GUIDs: part of the protocol with the client, compared exactly.
extern const char kSystemInfoSummary[];
extern const char kSystemInfoDevices[];
extern const char kSystemInfoVideoAdapters[];
extern const char kSystemInfoMonitors[];
extern const char kSystemInfoPrinters[];
extern const char kSystemInfoPowerOptions[];
extern const char kSystemInfoDrivers[];
extern const char kSystemInfoServices[];
extern const char kSystemInfoEnvironmentVariables[];
extern const char kSystemInfoEventLogs[];
extern const char kSystemInfoNetworkAdapters[];
extern const char kSystemInfoRoutes[];
extern const char kSystemInfoConnections[];
extern const char kSystemInfoNetworkShares[];
extern const char kSystemInfoLicenses[];
extern const char kSystemInfoApplications[];
extern const char kSystemInfoOpenFiles[];
extern const char kSystemInfoLocalUsers[];
extern const char kSystemInfoLocalUserGroups[];
extern const char kSystemInfoProcesses[];

// Fills |system_info| (which the caller owns and sends) for |request|. Never fails: a query
// that fails leaves its values empty.
void fillSystemInfo(const proto::system_info::SystemInfoRequest& request,
                    proto::system_info::SystemInfo* system_info);

} // namespace host

#endif // HOST_SYSTEM_INFO_SYSTEM_INFO_H
