#pragma once
// The shell services granted to the pages: window queries and actions, developer tools and
// application queries. Names are "<module>|<operation>" ("window|minimize"); window operations act
// on the window named by the optional `label` argument, else on the caller's own window.
// Destroying a window and relaunching the process are not granted.
#include <optional>
#include <string>

#include "bridge/command.h"
#include "shell/shell.h"

namespace shell {

struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
};

// Main thread. nullopt when `name` is not a shell service.
std::optional<bridge::Outcome> handle_window_service(Shell& shell, const AppInfo& app, const std::string& name,
                                                     const bridge::Json& args, const bridge::Caller& caller);

}  // namespace shell
