// Ctrl+C and SIGTERM as a call on the event loop, for a process that nothing else stops in
// order: the service run by hand in a terminal, where no service manager sends it a stop. Only
// signals whose action is still the default are taken: one that the parent ignored (SIGINT of
// a background job) stays ignored, one that a dispatcher handles stays its own.
//
// One object per process at a time. Threading: create and destroy on a thread that runs an
// event loop; the call runs there.

#ifndef BASE_SYS_TERMINATION_SIGNALS_H
#define BASE_SYS_TERMINATION_SIGNALS_H

#include <functional>
#include <memory>

class QSocketNotifier;

namespace base::sys {

class TerminationSignals
{
public:
    // |on_signal| gets the signal's number, once per signal that arrived.
    explicit TerminationSignals(std::function<void(int signal_number)> on_signal);
    // Gives the signals their earlier actions back.
    ~TerminationSignals();

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // How many of SIGTERM and SIGINT were taken (0 to 2).
    int takenCount() const { return taken_count_; }

private:
    std::function<void(int)> on_signal_;
    int pipe_[2] = { -1, -1 };
    std::unique_ptr<QSocketNotifier> notifier_;
    bool taken_term_ = false;
    bool taken_int_ = false;
    int taken_count_ = 0;
};

} // namespace base::sys

#endif // BASE_SYS_TERMINATION_SIGNALS_H
