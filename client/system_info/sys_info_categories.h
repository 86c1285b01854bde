// The identifiers of the twenty system-information categories, shared with the host: a
// request names one and the reply's footer names it again; compared byte for byte.

#ifndef CLIENT_SYSTEM_INFO_SYS_INFO_CATEGORIES_H
#define CLIENT_SYSTEM_INFO_SYS_INFO_CATEGORIES_H

namespace client {

inline constexpr char kSystemInfoSummary[] = "D9FE7CED-175C-4069-AB80-9B4F897EB376";
inline constexpr char kSystemInfoDevices[] = "1451B77D-276E-47BB-989B-D8B61A468F8B";
inline constexpr char kSystemInfoVideoAdapters[] = "D2867BED-1408-467C-8ABE-6BD8B32DE17B";
inline constexpr char kSystemInfoMonitors[] = "344E1796-EFF2-4F4D-B48B-3A10CEA834B8";
inline constexpr char kSystemInfoPrinters[] = "19193E9A-D2A6-44F8-83D2-A6B0F8651DAC";
inline constexpr char kSystemInfoPowerOptions[] = "838C76EA-D13F-4718-8C7E-D483221ECF99";
inline constexpr char kSystemInfoApplications[] = "E2057608-971B-439C-9A2E-31CB0BA6C6CC";
inline constexpr char kSystemInfoDrivers[] = "82E18359-39CC-41FA-A8DA-70077F1340FB";
inline constexpr char kSystemInfoServices[] = "F56D910E-9A08-4459-8F11-F0F42817F0CD";
inline constexpr char kSystemInfoProcesses[] = "91165E05-A152-4B07-B988-EF8E48DA66C3";
inline constexpr char kSystemInfoLicenses[] = "7D3320B3-E5A6-43AD-8768-09F9304CEFC7";
inline constexpr char kSystemInfoNetworkAdapters[] = "A27B3B0E-BF55-43B3-989B-40705DAF3290";
inline constexpr char kSystemInfoRoutes[] = "224C9198-FF86-40B6-96FD-19938B952021";
inline constexpr char kSystemInfoConnections[] = "E720729A-7C96-4603-A46B-91FBC95420D6";
inline constexpr char kSystemInfoNetworkShares[] = "EC295A1A-6CBD-4334-9697-38E542687902";
inline constexpr char kSystemInfoOpenFiles[] = "F851332D-D70E-4D68-A30D-7A3F00E69324";
inline constexpr char kSystemInfoEnvironmentVariables[] = "F06EA182-23FB-4347-9C9E-F66582C9EF71";
inline constexpr char kSystemInfoEventLogs[] = "8F2499F5-30B8-42B5-82DF-6FBE0BCCDD6F";
inline constexpr char kSystemInfoLocalUsers[] = "00489EAB-09BF-4BB2-837C-0F975183698F";
inline constexpr char kSystemInfoLocalUserGroups[] = "FDB3703C-A943-4A0B-873F-B980B0ACA0E5";

} // namespace client

#endif // CLIENT_SYSTEM_INFO_SYS_INFO_CATEGORIES_H
