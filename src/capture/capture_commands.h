#pragma once
#include "base/runtime.h"
#include "bridge/command.h"

namespace capture {

// get_screen_sources, get_source_thumbnail, start_screen_capture, stop_screen_capture,
// get_screen_frame, get_screen_frame_bin, capture_and_send_frame.
void register_commands(bridge::Registry& registry, runtime::Runtime& runtime);

}  // namespace capture
