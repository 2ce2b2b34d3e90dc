/*
 * Takes one call from name to reply: refuse if closed, find the command, decode its arguments,
 * then run it. Main-thread commands run and reply inside dispatch; the others run on a runtime
 * pool and post their reply back to the main thread.
 */
#include "bridge/dispatcher.h"

#include <exception>

#include "base/log.h"

namespace bridge {

Outcome run_guarded(const Command& command, const Args& args, const Caller& caller) {
    try {
        return command.handler(args, caller);
    } catch (const std::exception& e) {
        ZLOG(error, kBridgeLog) << "command " << command.name << " failed: " << e.what();
        return Outcome::error(command.name + ": internal error: " + e.what());
    } catch (...) {
        ZLOG(error, kBridgeLog) << "command " << command.name << " failed";
        return Outcome::error(command.name + ": internal error");
    }
}

namespace {

// Main thread: hands the outcome to the page, then runs what was to follow it.
void deliver(const Reply& reply, Outcome outcome) {
    // Taken out before the outcome is moved into the reply, which would carry the follow-up task
    // away with it.
    auto after = outcome.take_after_reply();
    reply(std::move(outcome));
    if (after) after();
}

}  // namespace

void Dispatcher::dispatch(const std::string& name, const Json& args, const Caller& caller,
                          const ChannelResolver& resolve_channel, Reply reply) const {
    if (closed_) {
        reply(Outcome::error(name + ": the host is shutting down"));
        return;
    }
    const Command* command = registry_.find(name);
    if (!command) {
        reply(Outcome::error("command " + name + " not found"));
        return;
    }

    auto decoded = decode_args(*command, args, resolve_channel);
    if (!decoded) {
        reply(Outcome::error(decoded.error()));
        return;
    }
    Args typed = std::move(decoded.value());

    if (command->runs_on == RunsOn::main_thread) {
        deliver(reply, run_guarded(*command, typed, caller));
        return;
    }
    // The job holds copies of the caller and the post function, but a bare pointer to the command,
    // so the registry entry must outlive the job.
    auto run = [command, typed = std::move(typed), caller, reply = std::move(reply), post = post_to_main_] {
        // Shared so that copies of the posted task stay cheap and its const call operator can
        // still move the outcome out.
        auto outcome = std::make_shared<Outcome>(run_guarded(*command, typed, caller));
        post([reply, outcome] { deliver(reply, std::move(*outcome)); });
    };
    if (command->runs_on == RunsOn::blocking) {
        (void)runtime_.blocking(std::move(run));
    } else {
        runtime_.spawn(std::move(run));
    }
}

}  // namespace bridge
