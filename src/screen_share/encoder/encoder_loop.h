#pragma once
// The encoder loop: takes captured frames from the share frame queue, encodes them with OpenH264
// and writes each encoded picture to the video track as one 33 ms sample.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "capture/capture_platform.h"
#include "screen_share/feed/frame_queue.h"
#include "screen_share/peer_connection.h"

namespace screen_share {

// The first picture after a (re)initialisation is a key frame, then every thirtieth. One key frame
// is enough to start decoding; a run of them only bursts the bit rate and loses packets.
constexpr bool forced_key_frame(std::uint64_t frames_since_init) {
    return frames_since_init == 1 || frames_since_init % 30 == 0;
}

// While the track has no connected viewer nothing is sent and only the newest frame is kept (the
// first one of each encoder is encoded and thrown away, to have its slow first encoding done
// before the viewer waits). A viewer that connects gets the newest picture at once, as a key frame;
// one that joins again or asks for a key frame while the source shows nothing new gets the last
// picture again, as a key frame.
// `first_size`, when the pictures' size is known before the first one comes, has the encoder made
// and warmed up for it at once.
// Runs until the queue is closed and drained or `running` is found cleared (at the latest with the
// next frame); returns the number of samples the track accepted. Writes its diagnostic lines to app_lib::screen_share.
std::uint64_t run_encoder_loop(FrameQueue::Receiver frames, std::shared_ptr<webrtc::H264SampleTrack> track,
                               std::shared_ptr<std::atomic<bool>> running,
                               std::optional<capture::Size> first_size = std::nullopt);

}  // namespace screen_share
