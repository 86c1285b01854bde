// The category collectors behind fillSystemInfo(), one function per category, each filling its
// own field of the reply; and the decoders of firmware data they use, apart so that tests and
// fuzzers can feed them sample bytes. Every function runs on the caller's thread and never
// fails: what cannot be read stays empty.

#ifndef HOST_SYSTEM_INFO_SYSTEM_INFO_COLLECTORS_H
#define HOST_SYSTEM_INFO_SYSTEM_INFO_COLLECTORS_H

#include "proto/system_info.pb.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>

namespace host {

using proto::system_info::SystemInfo;

// Summary.
void fillComputer(SystemInfo* info);
void fillOperatingSystem(SystemInfo* info);
void fillProcessor(SystemInfo* info);
// The SMBIOS parts read |raw| (the firmware table with its 8-byte header).
void fillBios(const QByteArray& raw, SystemInfo* info);
void fillMotherboard(const QByteArray& raw, SystemInfo* info);
void fillMemory(const QByteArray& raw, SystemInfo* info);
void fillLogicalDrives(SystemInfo* info);

// Devices.
void fillDevices(SystemInfo* info);
void fillVideoAdapters(SystemInfo* info);
void fillMonitors(SystemInfo* info);
// Appends a monitor decoded from a validated 128-byte EDID base block.
void addMonitor(const uint8_t* block, const QString& system_name, proto::system_info::Monitors* monitors);
void fillPrinters(SystemInfo* info);
void fillPowerOptions(SystemInfo* info);

// Network.
void fillNetworkAdapters(SystemInfo* info);
void fillRoutes(SystemInfo* info);
void fillConnections(SystemInfo* info);
void fillNetworkShares(SystemInfo* info);
void fillOpenFiles(SystemInfo* info);
// The dotted IPv4 mask of a prefix length; empty above 32.
QString ipv4MaskOfPrefix(uint32_t prefix_length);

// Software, accounts, logs and processes.
void fillDrivers(SystemInfo* info);
void fillServices(SystemInfo* info);
void fillEnvironmentVariables(const QStringList& environment, SystemInfo* info);
void fillEventLogs(const proto::system_info::EventLogsData& data, SystemInfo* info);
void fillLicenses(SystemInfo* info);
void fillApplications(SystemInfo* info);
void fillLocalUsers(SystemInfo* info);
void fillLocalUserGroups(SystemInfo* info);
// |interval| between the two snapshots (500 ms in the protocol); |proc_root| empty = /proc.
void fillProcesses(SystemInfo* info, std::chrono::milliseconds interval,
                   const QString& proc_root = QString());

} // namespace host

#endif // HOST_SYSTEM_INFO_SYSTEM_INFO_COLLECTORS_H
