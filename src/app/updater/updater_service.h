#pragma once
// The updater's shell services granted to the pages, registered as commands: "updater|check",
// "updater|download", "updater|install" and "updater|download_and_install". Each runs on the
// blocking pool. Download progress goes to the optional channel argument `onEvent` as
// {"event":"Started","data":{"contentLength":n|null}}, {"event":"Progress","data":{"chunkLength":n}}
// and {"event":"Finished"}. A successful install ends the process.
//
// A program that a package manager installed must not replace its own file: built with self-update
// off, a check answers "no update" at once without asking the service, and download or install are
// refused.
//
// The main page's start-up splash waits for its check: the host starts that check as the page's
// navigation begins (prepare_check), and the page's next check within a few seconds takes its answer
// instead of asking the service again once the page has loaded.
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "app/updater/updater.h"
#include "base/runtime.h"
#include "bridge/command.h"

namespace updater {

enum class SelfUpdate { on, off };

class UpdaterService {
public:
    // `end_process` runs on the main thread once the page has been told an install succeeded.
    UpdaterService(Updater& updater, std::function<void()> end_process, SelfUpdate self_update = SelfUpdate::on)
        : updater_(updater), end_process_(std::move(end_process)), self_update_(self_update) {}

    // The service must outlive `registry`'s use.
    void register_commands(bridge::Registry& registry);

    // Starts a check on `runtime`'s blocking pool; the next "updater|check" within `kPreparedFor`
    // answers with its result. The service must outlive the pool's jobs.
    void prepare_check(runtime::Runtime& runtime);

    static constexpr std::chrono::seconds kPreparedFor{10};

private:
    using Checked = base::Result<std::optional<UpdateInfo>>;
    struct Prepared {
        std::shared_future<Checked> answer;
        std::chrono::steady_clock::time_point started;
    };

    bridge::Outcome run(const std::string& op, const bridge::Args& args);
    // The prepared check's answer when one is fresh (taken once), else a check made now.
    Checked check();

    Updater& updater_;
    std::function<void()> end_process_;
    SelfUpdate self_update_;
    std::mutex mutex_;
    std::optional<Prepared> prepared_;  // guarded by mutex_
};

}  // namespace updater
