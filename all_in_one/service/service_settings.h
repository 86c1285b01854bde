// The service's own settings: the password that the router's default administrator account
// "admin" gets when the router database is first created. It lives in "service.json" of the
// machine-wide data folder (key "default_admin_password"), which only root may read; the file
// is tightened to mode 0600 when found looser. Without the file or the key the password is the
// build's default router password ("vorun" unless KELTO_DEFAULT_ROUTER_PASSWORD says otherwise),
// the same as the client's, and the service warns at every start. The password is never logged.

#ifndef ALL_IN_ONE_SERVICE_SERVICE_SETTINGS_H
#define ALL_IN_ONE_SERVICE_SERVICE_SETTINGS_H

#include <QString>

namespace all_in_one {

class ServiceSettings
{
public:
    // Loads the file.
    ServiceSettings();

    static QString filePath();

    QString defaultAdminPassword() const;
    bool hasDefaultAdminPassword() const;

    static const char kFileName[];
    static const char kAdminPasswordKey[];
    static const char kDefaultAdminPassword[];

private:
    QString admin_password_;
};

} // namespace all_in_one

#endif // ALL_IN_ONE_SERVICE_SERVICE_SETTINGS_H
