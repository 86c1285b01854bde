// One role the service runs (host, router, relay): its state, the moves between states it may
// make, and its listener's wait for a port that another program held when it bound. The service
// starts and stops each role and tells the windows; HeldPortRetry retries the waiting ones.
// Called on the service's thread only.

#ifndef ALL_IN_ONE_SERVICE_ROLE_H
#define ALL_IN_ONE_SERVICE_ROLE_H

#include <QString>

#include <cstddef>
#include <cstdint>

namespace all_in_one {

enum class RoleState
{
    STOPPED,
    STARTING,
    RUNNING,
    STOPPING,
    FAILED,
};

struct RoleTransition
{
    RoleState from;
    RoleState to;
};

// A start runs to its end or fails; a stop runs to its end and may come while a start waits for
// its listener (the relay's) or after a failure that left something behind. A failed role is
// started afresh.
inline constexpr RoleTransition kRoleTransitions[] = {
    { RoleState::STOPPED, RoleState::STARTING },
    { RoleState::STARTING, RoleState::RUNNING },
    { RoleState::STARTING, RoleState::FAILED },
    { RoleState::STARTING, RoleState::STOPPING },
    { RoleState::RUNNING, RoleState::STOPPING },
    { RoleState::STOPPING, RoleState::STOPPED },
    { RoleState::FAILED, RoleState::STARTING },
    { RoleState::FAILED, RoleState::STOPPING },
};

constexpr bool isAllowedTransition(RoleState from, RoleState to)
{
    for (const RoleTransition& transition : kRoleTransitions)
    {
        if (transition.from == from && transition.to == to)
            return true;
    }
    return false;
}

// How a role numbers |state| on the control channel, from its table of { state, code } rows.
template <typename Row, size_t N>
constexpr auto wireCodeOf(const Row (&table)[N], RoleState state)
{
    for (const Row& row : table)
    {
        if (row.state == state)
            return row.code;
    }
    return table[0].code;
}

class Role
{
public:
    virtual ~Role() = default;

    // False when the start failed (|error| says why, when the role tells) or the role runs already.
    virtual bool start(QString* error) = 0;
    // False when there was nothing to stop.
    virtual bool stop() = 0;
    RoleState state() const { return state_; }

    // The role in the held-port warning: "router", "relay" or "host".
    virtual const char* name() const = 0;
    // Its listener failed and it waits for its port, whether or not the port looks free by now:
    // another program may have held it only for the moment of the bind.
    virtual bool waitsForPort() const = 0;
    // The port it waits for is held still.
    virtual bool isPortHeld() const = 0;
    // Tries the port again now that it is free; returns whether the role still waits for it.
    virtual bool takePort() = 0;

    // Whether TCP |port| on |listen_interface| (empty: every interface) can be bound now.
    static bool isPortFree(const QString& listen_interface, uint16_t port);

protected:
    // Moves along kRoleTransitions; staying in the state is no move.
    void moveTo(RoleState state);

    // The stop of every role: through STOPPING to STOPPED, |object| deleted on the way.
    template <typename T>
    void stopWith(T*& object)
    {
        moveTo(RoleState::STOPPING);
        delete object;
        object = nullptr;
        moveTo(RoleState::STOPPED);
    }

private:
    RoleState state_ = RoleState::STOPPED;
};

} // namespace all_in_one

#endif // ALL_IN_ONE_SERVICE_ROLE_H
