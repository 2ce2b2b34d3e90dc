#include "capture/capture_commands.h"

#include "bridge/pending.h"

namespace capture {

using bridge::ArgKind;
using bridge::RunsOn;

void register_commands(bridge::Registry& registry, runtime::Runtime&) {
    registry.add(bridge::pending_command("get_screen_sources", {}, RunsOn::main_thread));
    registry.add(bridge::pending_command("get_source_thumbnail", {{"sourceId", ArgKind::text}}, RunsOn::async));
    registry.add(bridge::pending_command("start_screen_capture",
                                         {{"sourceId", ArgKind::text}, {"onFrame", ArgKind::channel}},
                                         RunsOn::main_thread));
    registry.add(bridge::pending_command("stop_screen_capture", {}, RunsOn::main_thread));
    registry.add(bridge::pending_command("get_screen_frame", {}, RunsOn::async));
    registry.add(bridge::pending_command("get_screen_frame_bin", {}, RunsOn::async));
    // Offered to polling clients; it reports 0 whether or not a capture runs.
    registry.add({"capture_and_send_frame", {}, RunsOn::async,
                  [](const bridge::Args&, const bridge::Caller&) { return bridge::Outcome::value(0); }});
}

}  // namespace capture
