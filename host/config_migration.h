// Carries the configuration of earlier host installations into today's stores once, when the
// host service starts: "host.json" (settings and accounts) into the all-in-one settings file,
// "host_key.json" (the router's key for this host) into host storage; "host_ipc.json" is only
// retired. Each migrated file is renamed so that it is never migrated again.
//
// Threading: runs on the service's thread before the host server exists.

#ifndef HOST_CONFIG_MIGRATION_H
#define HOST_CONFIG_MIGRATION_H

#include <QJsonDocument>
#include <QString>

namespace host {

// The old settings file; the key and IPC files lie beside it.
QString oldConfigFilePath();
QString oldKeyFilePath();
QString oldIpcFilePath();

// True when at least one of the three old files exists (logs one line per file).
bool isMigrationNeeded();

// Migrates and retires every old file that exists.
void migrateOldConfiguration();

// Writes the old settings document into the all-in-one settings file. False when the document
// held values but the settings file could not be saved; the old file must then stay.
bool migrateSettings(const QJsonDocument& document);

// Writes the old host key into host storage.
void migrateHostKey(const QJsonDocument& document);

// Moves |path| out of the way: to "<path>.bak", else to the first free "<path>.bak.<n>", else
// removes it. False only when the file is still in place afterwards.
bool retireOldFile(const QString& path);

} // namespace host

#endif // HOST_CONFIG_MIGRATION_H
