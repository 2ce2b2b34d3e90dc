#pragma once
// Ends the host in order. Whatever runs for the pages (frame stream, native share) is stopped, the
// bridge takes no new calls, and the calls already running finish while the event loop still serves
// their visits to the main thread; only then does the loop end, so the shell outlives every worker.
// The whole exit is bounded: a teardown still running `teardown_limit` after the loop was told to
// end is cut short.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "base/runtime.h"
#include "bridge/dispatcher.h"
#include "shell/shell.h"

namespace app {

class OrderlyExit {
public:
    // `stop_page_work` stops what the pages started; it runs on the main thread before the bridge
    // closes. Workers get `drain_limit` to finish before the loop ends regardless; the windows and
    // the engine get `teardown_limit` after that before the process ends regardless.
    OrderlyExit(shell::Shell& shell, bridge::Dispatcher& dispatcher, runtime::Runtime& runtime,
                std::function<void()> stop_page_work, std::chrono::milliseconds drain_limit,
                std::chrono::milliseconds teardown_limit);

    // Main thread. Begins the exit with `exit_code`; later calls do nothing.
    void begin(int exit_code);

    // Once the event loop has returned: true when every worker finished, so tearing the shell down
    // cannot pull it from under one.
    bool drained() const;

private:
    struct Drain {
        std::mutex mutex;
        std::condition_variable done_signal;
        bool done = false;  // guarded by mutex
    };

    shell::Shell& shell_;
    bridge::Dispatcher& dispatcher_;
    runtime::Runtime& runtime_;
    std::function<void()> stop_page_work_;
    std::chrono::milliseconds drain_limit_;
    std::chrono::milliseconds teardown_limit_;
    bool begun_ = false;  // main thread only
    std::shared_ptr<Drain> drain_ = std::make_shared<Drain>();
};

}  // namespace app
