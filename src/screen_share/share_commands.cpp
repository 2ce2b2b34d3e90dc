#include "screen_share/share_commands.h"

#include "bridge/pending.h"

namespace screen_share {

using bridge::ArgKind;
using bridge::RunsOn;

void register_commands(bridge::Registry& registry, runtime::Runtime&, const ShareConfig&) {
    registry.add(bridge::pending_command("native_screen_share_start", {{"sourceId", ArgKind::text}}, RunsOn::async));
    registry.add(bridge::pending_command("native_screen_share_answer", {{"answerSdp", ArgKind::text}}, RunsOn::async));
    registry.add(bridge::pending_command("native_screen_share_ice", {{"candidateJson", ArgKind::text}}, RunsOn::async));
    registry.add(bridge::pending_command("native_screen_share_stop", {}, RunsOn::async));
}

}  // namespace screen_share
