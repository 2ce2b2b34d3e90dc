/*
 * Turns SIGTERM, SIGINT and SIGHUP into a callback run from the Qt event loop, since little may be
 * called inside a signal handler. The handler writes the signal number as one byte to a pipe; a
 * notifier on the read end then has the pipe drained and the callback run. The handler finds the
 * pipe through a process-wide descriptor, hence one installation at a time.
 */
#include "shell/platform/qt/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "shell/shell.h"

namespace shell::qt {
namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// The write end the handler uses; -1 while nothing is installed.
std::atomic<int> g_write_fd{-1};

extern "C" void on_termination_signal(int signal) {
    // write() may change errno under the code the signal interrupted.
    const int saved_errno = errno;
    const int fd = g_write_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a pending request: dropping this byte loses nothing.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

}  // namespace

base::Result<std::unique_ptr<TerminationSignals>> TerminationSignals::install(std::function<void(int)> on_signal) {
    if (g_write_fd.load() >= 0) return base::fail("termination signals: already installed");
    int fds[2];
    // Non-blocking, so a full pipe cannot stall the handler and the read loop in drain() ends once
    // the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return base::fail(std::string("termination signals: pipe: ") + std::strerror(errno));
    std::unique_ptr<TerminationSignals> owner(new TerminationSignals(fds[0], fds[1], std::move(on_signal)));
    // Published before the handlers go in, or an early signal would find -1 and be lost.
    g_write_fd.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            // Returning destroys owner, which puts all three signals back to their default action.
            return base::fail(std::string("termination signals: sigaction: ") + std::strerror(errno));
        }
    }
    return owner;
}

TerminationSignals::TerminationSignals(int read_fd, int write_fd, std::function<void(int)> on_signal)
    : read_fd_(read_fd),
      write_fd_(write_fd),
      on_signal_(std::move(on_signal)),
      notifier_(std::make_unique<QSocketNotifier>(read_fd, QSocketNotifier::Read)) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
    // Withdrawn before the close, so the handler does not write to a reused descriptor number.
    g_write_fd.store(-1);
    notifier_.reset();
    ::close(read_fd_);
    ::close(write_fd_);
}

void TerminationSignals::drain() {
    unsigned char received[16];
    ssize_t count = 0;
    // Signals that pile up give one callback, with the newest: bytes 2 then 15 report 15.
    int last = 0;
    while ((count = ::read(read_fd_, received, sizeof received)) > 0) last = received[count - 1];
    if (last == 0) return;
    ZLOG(info, kShellLog) << "signal " << last << " received: ending in order";
    on_signal_(last);
}

}  // namespace shell::qt
