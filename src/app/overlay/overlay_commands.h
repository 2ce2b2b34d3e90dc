#pragma once
#include "bridge/command.h"
#include "shell/shell.h"

namespace overlay {

// show_overlay_notification, show_overlay_call, hide_overlay_call, overlay_call_action.
void register_commands(bridge::Registry& registry, shell::Shell& shell);

}  // namespace overlay
