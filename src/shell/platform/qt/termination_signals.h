#pragma once
// SIGTERM, SIGINT and SIGHUP as a call on the main thread. The signal handler only writes the
// signal's number into a pipe (the one thing it may safely do); a socket notifier reads the pipe
// inside the event loop and calls the handler there, so the program ends as it would from its own
// menu. Install it once the engine has started: the engine resets these signals to their default
// when it starts.
#include <QSocketNotifier>

#include <functional>
#include <memory>

#include "base/result.h"

namespace shell::qt {

class TerminationSignals {
public:
    // Main thread. At most one at a time; `on_signal` gets the signal's number.
    static base::Result<std::unique_ptr<TerminationSignals>> install(std::function<void(int signal)> on_signal);
    // Gives the signals back their default action.
    ~TerminationSignals();

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    TerminationSignals(int read_fd, int write_fd, std::function<void(int)> on_signal);
    void drain();

    int read_fd_;
    int write_fd_;
    std::function<void(int)> on_signal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace shell::qt
