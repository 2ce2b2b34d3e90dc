#pragma once
#include "base/runtime.h"
#include "bridge/command.h"
#include "screen_share/share_config.h"

namespace screen_share {

// native_screen_share_start, native_screen_share_answer, native_screen_share_ice,
// native_screen_share_stop.
void register_commands(bridge::Registry& registry, runtime::Runtime& runtime, const ShareConfig& config);

}  // namespace screen_share
