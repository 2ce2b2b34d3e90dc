#include "app/orderly_exit.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/log.h"

namespace app {

OrderlyExit::OrderlyExit(shell::Shell& shell, bridge::Dispatcher& dispatcher, runtime::Runtime& runtime,
                         std::function<void()> stop_page_work, std::chrono::milliseconds drain_limit,
                         std::chrono::milliseconds teardown_limit)
    : shell_(shell),
      dispatcher_(dispatcher),
      runtime_(runtime),
      stop_page_work_(std::move(stop_page_work)),
      drain_limit_(drain_limit),
      teardown_limit_(teardown_limit) {}

void OrderlyExit::begin(int exit_code) {
    if (begun_) return;
    begun_ = true;
    ZLOG(info, kLog) << "exiting: stopping the frame stream and the share, waiting for running commands";
    // The stops go through the bridge, so they count among the work drained below.
    stop_page_work_();
    dispatcher_.close();

    // The threads outlive this object's owner on purpose: the process ends with _Exit right after
    // the loop, and a worker stuck past the limit must not hold the exit up.
    std::thread([drain = drain_, &runtime = runtime_] {
        runtime.join();
        std::lock_guard lock(drain->mutex);
        drain->done = true;
        drain->done_signal.notify_all();
    }).detach();
    std::thread([drain = drain_, &shell = shell_, limit = drain_limit_, teardown = teardown_limit_, exit_code] {
        bool done = false;
        {
            std::unique_lock lock(drain->mutex);
            done = drain->done_signal.wait_for(lock, limit, [&] { return drain->done; });
        }
        if (!done) {
            ZLOG(warn, kLog) << "exiting: commands still running after " << limit.count() << " ms";
        }
        shell.quit(exit_code);
        // Normally the process has ended long before this wakes.
        std::this_thread::sleep_for(teardown);
        ZLOG(warn, kLog) << "exiting: the teardown took over " << teardown.count() << " ms; ending now";
        std::fflush(nullptr);
        std::_Exit(exit_code);
    }).detach();
}

bool OrderlyExit::drained() const {
    std::lock_guard lock(drain_->mutex);
    return drain_->done;
}

}  // namespace app
