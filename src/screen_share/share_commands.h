#pragma once
#include <chrono>

#include "base/runtime.h"
#include "bridge/command.h"
#include "screen_share/share_config.h"

namespace screen_share {

// native_screen_share_start, native_screen_share_answer, native_screen_share_ice,
// native_screen_share_stop.
void register_commands(bridge::Registry& registry, runtime::Runtime& runtime, const ShareConfig& config);

// Pays the one-time costs of the process's first sending connection (the DTLS certificate above all)
// on a thread of its own, `delay` from now, so that a share starts without them.
void warm_up_in_background(std::chrono::milliseconds delay);

}  // namespace screen_share
