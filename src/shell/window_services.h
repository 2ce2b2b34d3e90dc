#pragma once
// The shell services granted to the pages: window queries and actions, developer tools and
// application queries, registered as commands named "<module>|<operation>" ("window|minimize").
// Window operations act on the window named by the optional `label` argument, else on the caller's
// own window. Destroying a window and relaunching the process are refused.
#include <string>

#include "bridge/command.h"
#include "shell/shell.h"

namespace shell {

struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
};

// The commands run on the main thread; `shell` and `app` must outlive `registry`'s use.
void register_window_services(bridge::Registry& registry, Shell& shell, const AppInfo& app);

}  // namespace shell
