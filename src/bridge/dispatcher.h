#pragma once
// Runs one page call: looks the name up, decodes the arguments, runs the command on its thread and
// hands the outcome back on the main thread. Names the table does not hold are rejected.
#include <functional>
#include <string>

#include "base/runtime.h"
#include "bridge/command.h"

namespace bridge {

// Schedules `task` on the main (user-interface) thread.
using PostToMain = std::function<void(std::function<void()> task)>;
using Reply = std::function<void(Outcome)>;

class Dispatcher {
public:
    Dispatcher(const Registry& registry, runtime::Runtime& runtime, PostToMain post_to_main)
        : registry_(registry), runtime_(runtime), post_to_main_(std::move(post_to_main)) {}

    // Main thread. `reply` is called exactly once, on the main thread; for main-thread commands it is
    // called before dispatch returns.
    void dispatch(const std::string& name, const Json& args, const Caller& caller,
                  const ChannelResolver& resolve_channel, Reply reply) const;

    // Main thread. From now on every call is rejected without running (the host is ending).
    void close() { closed_ = true; }

private:
    bool closed_ = false;  // main thread only
    const Registry& registry_;
    runtime::Runtime& runtime_;
    PostToMain post_to_main_;
};

// Runs a handler, turning an escaped exception into a rejection so that one faulty command cannot
// take the host down.
Outcome run_guarded(const Command& command, const Args& args, const Caller& caller);

}  // namespace bridge
