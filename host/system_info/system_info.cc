#include "host/system_info/system_info.h"

#include "base/logging.h"
#include "base/win/windows_version.h"
#include "host/system_info/system_info_collectors.h"

#include <QProcessEnvironment>

#include <functional>

namespace host {

const char kSystemInfoSummary[] = "D9FE7CED-175C-4069-AB80-9B4F897EB376";
const char kSystemInfoDevices[] = "1451B77D-276E-47BB-989B-D8B61A468F8B";
const char kSystemInfoVideoAdapters[] = "D2867BED-1408-467C-8ABE-6BD8B32DE17B";
const char kSystemInfoMonitors[] = "344E1796-EFF2-4F4D-B48B-3A10CEA834B8";
const char kSystemInfoPrinters[] = "19193E9A-D2A6-44F8-83D2-A6B0F8651DAC";
const char kSystemInfoPowerOptions[] = "838C76EA-D13F-4718-8C7E-D483221ECF99";
const char kSystemInfoDrivers[] = "82E18359-39CC-41FA-A8DA-70077F1340FB";
const char kSystemInfoServices[] = "F56D910E-9A08-4459-8F11-F0F42817F0CD";
const char kSystemInfoEnvironmentVariables[] = "F06EA182-23FB-4347-9C9E-F66582C9EF71";
const char kSystemInfoEventLogs[] = "8F2499F5-30B8-42B5-82DF-6FBE0BCCDD6F";
const char kSystemInfoNetworkAdapters[] = "A27B3B0E-BF55-43B3-989B-40705DAF3290";
const char kSystemInfoRoutes[] = "224C9198-FF86-40B6-96FD-19938B952021";
const char kSystemInfoConnections[] = "E720729A-7C96-4603-A46B-91FBC95420D6";
const char kSystemInfoNetworkShares[] = "EC295A1A-6CBD-4334-9697-38E542687902";
const char kSystemInfoLicenses[] = "7D3320B3-E5A6-43AD-8768-09F9304CEFC7";
const char kSystemInfoApplications[] = "E2057608-971B-439C-9A2E-31CB0BA6C6CC";
const char kSystemInfoOpenFiles[] = "F851332D-D70E-4D68-A30D-7A3F00E69324";
const char kSystemInfoLocalUsers[] = "00489EAB-09BF-4BB2-837C-0F975183698F";
const char kSystemInfoLocalUserGroups[] = "FDB3703C-A943-4A0B-873F-B980B0ACA0E5";
const char kSystemInfoProcesses[] = "91165E05-A152-4B07-B988-EF8E48DA66C3";

namespace {

// The interval between the two process snapshots of the Processes category.
constexpr std::chrono::milliseconds kProcessesInterval{ 500 };

void fillSummary(SystemInfo* info)
{
    fillComputer(info);
    fillOperatingSystem(info);
    fillProcessor(info);
    // Each SMBIOS part reads the table anew, keeping them independent.
    fillBios(base::smbiosTable(), info);
    fillMotherboard(base::smbiosTable(), info);
    fillMemory(base::smbiosTable(), info);
    fillLogicalDrives(info);
}

} // namespace

void fillSystemInfo(const proto::system_info::SystemInfoRequest& request,
                    proto::system_info::SystemInfo* system_info)
{
    const std::string& category = request.category();
    if (category.empty())
    {
        fillSummary(system_info);
        return;
    }

    LOG(INFO) << "Requested system info category:" << category;
    system_info->mutable_footer()->set_category(category);

    struct Entry
    {
        const char* guid;
        std::function<void(SystemInfo*)> collect;
    };
    const Entry table[] = {
        { kSystemInfoSummary, fillSummary },
        { kSystemInfoDevices, fillDevices },
        { kSystemInfoVideoAdapters, fillVideoAdapters },
        { kSystemInfoMonitors, fillMonitors },
        { kSystemInfoPrinters, fillPrinters },
        { kSystemInfoPowerOptions, fillPowerOptions },
        { kSystemInfoDrivers, fillDrivers },
        { kSystemInfoServices, fillServices },
        { kSystemInfoEnvironmentVariables, [](SystemInfo* info) {
              fillEnvironmentVariables(QProcessEnvironment::systemEnvironment().toStringList(), info);
          } },
        { kSystemInfoEventLogs, [&request](SystemInfo* info) {
              fillEventLogs(request.has_event_logs_data() ? request.event_logs_data()
                                                          : proto::system_info::EventLogsData(),
                            info);
          } },
        { kSystemInfoNetworkAdapters, fillNetworkAdapters },
        { kSystemInfoRoutes, fillRoutes },
        { kSystemInfoConnections, fillConnections },
        { kSystemInfoNetworkShares, fillNetworkShares },
        { kSystemInfoLicenses, fillLicenses },
        { kSystemInfoApplications, fillApplications },
        { kSystemInfoOpenFiles, fillOpenFiles },
        { kSystemInfoLocalUsers, fillLocalUsers },
        { kSystemInfoLocalUserGroups, fillLocalUserGroups },
        { kSystemInfoProcesses, [](SystemInfo* info) { fillProcesses(info, kProcessesInterval); } },
    };

    for (const Entry& entry : table)
    {
        if (category == entry.guid)
        {
            entry.collect(system_info);
            return;
        }
    }
    LOG(ERROR) << "Unknown system info category:" << category;
}

} // namespace host
