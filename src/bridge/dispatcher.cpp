#include "bridge/dispatcher.h"

#include <exception>

#include "base/log.h"

namespace bridge {

Outcome run_guarded(const Command& command, const Args& args, const Caller& caller) {
    try {
        return command.handler(args, caller);
    } catch (const std::exception& e) {
        ZLOG(error, "app_lib::bridge") << "[bridge] command " << command.name << " failed: " << e.what();
        return Outcome::error(command.name + ": internal error: " + e.what());
    } catch (...) {
        ZLOG(error, "app_lib::bridge") << "[bridge] command " << command.name << " failed";
        return Outcome::error(command.name + ": internal error");
    }
}

void Dispatcher::dispatch(const std::string& name, const Json& args, const Caller& caller,
                          const ChannelResolver& resolve_channel, Reply reply) const {
    const Command* command = registry_.find(name);
    if (!command) {
        if (deferred_services_) {
            Reply on_main = [post = post_to_main_, reply](Outcome outcome) {
                auto shared = std::make_shared<Outcome>(std::move(outcome));
                post([reply, shared] { reply(std::move(*shared)); });
            };
            if (deferred_services_(name, args, caller, resolve_channel, std::move(on_main))) return;
        }
        if (services_) {
            if (auto outcome = services_(name, args, caller)) {
                reply(std::move(*outcome));
                return;
            }
        }
        reply(Outcome::error("command " + name + " not found"));
        return;
    }

    auto decoded = decode_args(*command, args, resolve_channel);
    if (auto* rejection = std::get_if<std::string>(&decoded)) {
        reply(Outcome::error(std::move(*rejection)));
        return;
    }
    Args typed = std::move(std::get<Args>(decoded));

    if (command->runs_on == RunsOn::main_thread) {
        reply(run_guarded(*command, typed, caller));
        return;
    }
    runtime_.spawn([command, typed = std::move(typed), caller, reply = std::move(reply), post = post_to_main_] {
        auto outcome = std::make_shared<Outcome>(run_guarded(*command, typed, caller));
        post([reply, outcome] { reply(std::move(*outcome)); });
    });
}

}  // namespace bridge
