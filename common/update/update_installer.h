// Trust and start of a downloaded release package (a Debian package). A package runs only
// after its detached Ed25519 signature has been verified against the publisher's public key
// from the settings; without a key nothing is installed. The installer gets its arguments as a
// list, never as a command line. Any thread.

#ifndef COMMON_UPDATE_UPDATE_INSTALLER_H
#define COMMON_UPDATE_UPDATE_INSTALLER_H

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace common {

class UpdateInstaller
{
public:
    // True when |signature| is a valid signature of the file at |path| made with the private
    // key of |publisher_key_pem| (an Ed25519 public key in PEM form). False with |error| set
    // when the key is missing or unusable, the file cannot be read or the signature fails.
    static bool verifyPackage(const QString& path, const QByteArray& signature,
                              const QByteArray& publisher_key_pem, QString* error);

    // The program and arguments that install |path|.
    static QString installerProgram();
    static QStringList installerArguments(const QString& path);

    // Starts the installer for |path| as a process of its own that outlives the caller (in its
    // own session, not a child of the caller). The caller must already have the rights the
    // installer needs (the service). False with |error| when it cannot be started.
    static bool startDetached(const QString& path, QString* error);

    // Starts the installer for |path| with administrator rights, asking the user when the
    // process is not elevated (the update dialog).
    static bool startElevated(const QString& path);

    // Replaces the installer by |program| with |arguments_before_path| (tests). An empty
    // program restores the system's package installer.
    static void setInstallerForTesting(const QString& program, const QStringList& arguments_before_path);

    // Creates an empty file only the current user can read and write, in |folder| (made when
    // missing), named |prefix| + 32 random hexadecimal digits + |suffix|. Returns its path, or
    // an empty string.
    static QString createPrivateFile(const QString& folder, const QString& prefix, const QString& suffix);
};

} // namespace common

#endif // COMMON_UPDATE_UPDATE_INSTALLER_H
