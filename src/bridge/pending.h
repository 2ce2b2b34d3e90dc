#pragma once
// A registered command whose implementation has not landed yet: it rejects with a clear text.
#include "bridge/command.h"

namespace bridge {

inline Command pending_command(std::string name, std::vector<ArgSpec> args, RunsOn runs_on) {
    Handler handler = [name](const Args&, const Caller&) {
        return Outcome::error(name + ": not available in this build");
    };
    return Command{std::move(name), std::move(args), runs_on, std::move(handler)};
}

}  // namespace bridge
