#include "app/overlay/overlay_commands.h"

#include "bridge/pending.h"

namespace overlay {

using bridge::ArgKind;
using bridge::RunsOn;

void register_commands(bridge::Registry& registry, shell::Shell&) {
    registry.add(bridge::pending_command(
        "show_overlay_notification",
        {{"title", ArgKind::text}, {"body", ArgKind::text}, {"avatar", ArgKind::text}}, RunsOn::async));
    registry.add(bridge::pending_command("show_overlay_call", {{"caller", ArgKind::text}}, RunsOn::async));
    registry.add(bridge::pending_command("hide_overlay_call", {}, RunsOn::async));
    registry.add(bridge::pending_command("overlay_call_action", {{"action", ArgKind::text}}, RunsOn::async));
}

}  // namespace overlay
