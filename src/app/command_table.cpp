/*
 * Fills the bridge registry at start-up by passing it to the capture, overlay and screen-share
 * modules in turn, then adding a developer-tools command of its own.
 */
#include "app/command_table.h"

#include "app/overlay/overlay_commands.h"
#include "capture/capture_commands.h"
#include "screen_share/share_commands.h"

namespace app {

void register_host_commands(bridge::Registry& registry, shell::Shell& shell, runtime::Runtime& runtime,
                            const screen_share::ShareConfig& share_config) {
    capture::register_commands(registry);
    overlay::register_commands(registry, shell);
    screen_share::register_commands(registry, runtime, share_config);
    // The handler keeps a reference to `shell`, so the shell must outlive every call the registry
    // can still serve.
    registry.add({"open_devtools", {}, bridge::RunsOn::main_thread,
                  [&shell](const bridge::Args&, const bridge::Caller& caller) {
                      // The calling window's own page gets the tools.
                      if (shell::Window* window = shell.window(caller.window_label)) window->open_devtools();
                      return bridge::Outcome::null();
                  }});
}

}  // namespace app
