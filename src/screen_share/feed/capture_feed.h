#pragma once
// The front half of a share pipeline: a capture of the chosen source whose frames are paced,
// narrowed to at most 2560 pixels and offered to the encoder loop through a one-frame queue.
#include <string>
#include <string_view>

#include "capture/capture_platform.h"
#include "screen_share/feed/frame_queue.h"
#include "screen_share/session/share_session.h"

namespace screen_share {

// Starts the session's encoder thread and a capture of `source_id`, and stores the capture's stop
// control in the session. Errors: "bad_source_id", the integer parser's text, "bad_kind",
// "start(monitor):<capture error>", "start(window):<capture error>". After a failure no encoder
// runs and `encoder_done` is ready with 0.
// The share frame handler run by the capture thread: stops the capture once `running` is cleared,
// takes a frame only 32 ms after the last one taken, removes row padding, scales pictures wider
// than 2560 pixels down to 2560 and offers the frame to the queue without waiting.
capture::FrameCallback share_frame_handler(std::shared_ptr<FrameQueue::Sender> sender,
                                           std::shared_ptr<std::atomic<bool>> running);

base::Result<> start_capture(ShareSession& session, std::string_view source_id, capture::CapturePlatform& platform);

}  // namespace screen_share
