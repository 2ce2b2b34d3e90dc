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
#include <functional>
#include <string>

#include "app/updater/updater.h"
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

private:
    bridge::Outcome run(const std::string& op, const bridge::Args& args);

    Updater& updater_;
    std::function<void()> end_process_;
    SelfUpdate self_update_;
};

}  // namespace updater
