#pragma once
#include "base/runtime.h"
#include "bridge/command.h"
#include "screen_share/share_config.h"
#include "shell/shell.h"

namespace app {

// Registers the sixteen host commands; the native share sender uses `share_config`'s ICE servers.
void register_host_commands(bridge::Registry& registry, shell::Shell& shell, runtime::Runtime& runtime,
                            const screen_share::ShareConfig& share_config);

}  // namespace app
