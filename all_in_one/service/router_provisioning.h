// The first start of the router and the relay inside the service: the router's X25519 key pair
// and seed key, the router database with its default administrator "admin", and the relay's
// settings pointing at this process's router. Every later start keeps what it finds: keys,
// accounts (one deleted, renamed or disabled stays so) and the settings an administrator wrote.
// A settings file that exists but cannot be used is left as it is and its role does not start.
//
// Works on the machine-wide files (below KELTO_SYS_ROOT when emulated); no threading concerns
// beyond those of the settings classes it uses, called on the service's thread.

#ifndef ALL_IN_ONE_SERVICE_ROUTER_PROVISIONING_H
#define ALL_IN_ONE_SERVICE_ROUTER_PROVISIONING_H

#include <cstdint>

namespace all_in_one {

class RouterProvisioning
{
public:
    // The router session kinds the default administrator may open: ADMIN 1 and CLIENT 2.
    static constexpr uint32_t kAdminSessions = 3;
    static constexpr int kSeedKeySize = 64;

    // The key pair (when missing), then the database with its administrator (when new).
    static void prepareRouter();
    // The relay's settings: defaults when missing, the router's address and public key.
    static void prepareRelay();
};

} // namespace all_in_one

#endif // ALL_IN_ONE_SERVICE_ROUTER_PROVISIONING_H
