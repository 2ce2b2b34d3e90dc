#include "app/command_table.h"

#include <sstream>

#include "app/build_config.h"
#include "app/overlay/overlay_commands.h"
#include "capture/capture_commands.h"
#include "screen_share/share_commands.h"

namespace app {
namespace {

screen_share::ShareConfig share_config() {
    screen_share::ShareConfig config;
    std::istringstream stun(build_config::kStunServers);
    for (std::string url; std::getline(stun, url, ';');) {
        if (!url.empty()) config.stun_urls.push_back(url);
    }
    config.turn_url = build_config::kTurnUrl;
    config.turn_username = build_config::kTurnUsername;
    config.turn_credential = build_config::kTurnCredential;
    return config;
}

}  // namespace

void register_host_commands(bridge::Registry& registry, shell::Shell& shell, runtime::Runtime& runtime) {
    capture::register_commands(registry);
    overlay::register_commands(registry, shell);
    screen_share::register_commands(registry, runtime, share_config());
    registry.add({"open_devtools", {}, bridge::RunsOn::main_thread,
                  [&shell](const bridge::Args&, const bridge::Caller& caller) {
                      // The calling window's own page gets the tools.
                      if (shell::Window* window = shell.window(caller.window_label)) window->open_devtools();
                      return bridge::Outcome::null();
                  }});
}

}  // namespace app
