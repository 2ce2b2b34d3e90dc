#pragma once
// Runs one page call: looks the name up, decodes the arguments, runs the command on its thread and
// hands the outcome back on the main thread. Names the table does not hold go to the shell's own
// services; what neither knows is rejected.
#include <functional>
#include <optional>
#include <string>

#include "base/runtime.h"
#include "bridge/command.h"

namespace bridge {

// The shell's own services (window control, updater, ...): nullopt when the name is not one of them.
// Runs on the main thread.
using ServiceHandler = std::function<std::optional<Outcome>(const std::string& name, const Json& args,
                                                            const Caller& caller)>;
// Schedules `task` on the main (user-interface) thread.
using PostToMain = std::function<void(std::function<void()> task)>;
using Reply = std::function<void(Outcome)>;
// Shell services that answer later (network, disk) and may take channel arguments. Runs on the main
// thread; returns false when `name` is not one of them, else owns the call and calls `reply` exactly
// once, from any thread (the dispatcher delivers it on the main thread).
using DeferredServiceHandler = std::function<bool(const std::string& name, const Json& args, const Caller& caller,
                                                  const ChannelResolver& resolve_channel, Reply reply)>;

class Dispatcher {
public:
    Dispatcher(const Registry& registry, runtime::Runtime& runtime, PostToMain post_to_main)
        : registry_(registry), runtime_(runtime), post_to_main_(std::move(post_to_main)) {}

    void set_services(ServiceHandler services) { services_ = std::move(services); }
    // Asked before the services above.
    void set_deferred_services(DeferredServiceHandler services) { deferred_services_ = std::move(services); }

    // Main thread. `reply` is called exactly once, on the main thread; for main-thread commands it is
    // called before dispatch returns.
    void dispatch(const std::string& name, const Json& args, const Caller& caller,
                  const ChannelResolver& resolve_channel, Reply reply) const;

private:
    const Registry& registry_;
    runtime::Runtime& runtime_;
    PostToMain post_to_main_;
    ServiceHandler services_;
    DeferredServiceHandler deferred_services_;
};

// Runs a handler, turning an escaped exception into a rejection so that one faulty command cannot
// take the host down.
Outcome run_guarded(const Command& command, const Args& args, const Caller& caller);

}  // namespace bridge
