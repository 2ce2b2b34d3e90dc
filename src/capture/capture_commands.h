#pragma once
#include "base/runtime.h"
#include "bridge/command.h"
#include "capture/frame_stream.h"

namespace capture {

// The streaming command bodies, kept apart from the registry so they run against any platform.
// "OK:" + the id as received, or "ERR:" + why not; a failed start leaves nothing streaming.
std::string start_screen_capture(CapturePlatform& platform, FrameStream& stream, const std::string& source_id,
                                 bridge::ChannelPtr on_frame);
// Nothing reaches the channel once this returns; the latest frame stays.
void stop_screen_capture(FrameStream& stream);
// "data:image/jpeg;base64,..." of the latest frame, or "ERR:no_frame_yet".
std::string screen_frame_data_url(const FrameStream& stream);

// get_screen_sources, get_source_thumbnail, start_screen_capture, stop_screen_capture,
// get_screen_frame, get_screen_frame_bin, capture_and_send_frame.
void register_commands(bridge::Registry& registry);

}  // namespace capture
