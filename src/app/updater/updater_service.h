#pragma once
// The updater's shell services granted to the pages: "updater|check", "updater|download",
// "updater|install" and "updater|download_and_install". Each runs on the blocking pool and answers
// through the dispatcher. Download progress goes to the optional channel argument `onEvent` as
// {"event":"Started","data":{"contentLength":n|null}}, {"event":"Progress","data":{"chunkLength":n}}
// and {"event":"Finished"}. A successful install ends the process.
#include <functional>
#include <string>

#include "app/updater/updater.h"
#include "base/runtime.h"
#include "bridge/dispatcher.h"

namespace updater {

class UpdaterService {
public:
    // `end_process` runs after a successful install, on a pool thread.
    UpdaterService(Updater& updater, runtime::Runtime& runtime, std::function<void()> end_process)
        : updater_(updater), runtime_(runtime), end_process_(std::move(end_process)) {}

    // A bridge::DeferredServiceHandler.
    bool handle(const std::string& name, const bridge::Json& args, const bridge::Caller& caller,
                const bridge::ChannelResolver& resolve_channel, bridge::Reply reply);

private:
    Updater& updater_;
    runtime::Runtime& runtime_;
    std::function<void()> end_process_;
};

}  // namespace updater
