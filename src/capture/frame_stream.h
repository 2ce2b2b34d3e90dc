#pragma once
// The host-wide state of the page's JPEG frame stream: the running streaming session, the page's
// frame channel and the most recent JPEG, each behind its own lock. No method holds two of the locks.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "bridge/command.h"
#include "capture/image_codec.h"
#include "capture/capture_platform.h"

namespace capture {

// Streamed pictures are at most this wide, JPEG quality 85, at most one per 33 ms.
inline constexpr std::uint32_t stream_max_width = 1280;
inline constexpr int stream_jpeg_quality = 85;
inline constexpr std::chrono::nanoseconds stream_min_interval = std::chrono::milliseconds(33);

using SessionControl = std::unique_ptr<CaptureSession>;

class FrameStream {
public:
    // Takes the running session out of its slot and stops it, waiting for its thread.
    void stop_active_capture();
    void set_active_capture(SessionControl session);

    // Both close the channel that was set: after they return, nothing more reaches it, not even a
    // picture sent just before.
    void set_channel(bridge::ChannelPtr channel);
    void clear_channel();

    // Scales, encodes, sends and keeps one tightly packed picture (capture thread). False when
    // encoding failed and nothing was sent or kept.
    bool publish(const std::uint8_t* pixels, Size size, PixelOrder order);

    // A copy of the most recent JPEG.
    std::optional<Bytes> latest_frame() const;

private:
    std::mutex active_mutex_;
    SessionControl active_;  // guarded by active_mutex_

    std::mutex channel_mutex_;
    bridge::ChannelPtr channel_;  // guarded by channel_mutex_

    mutable std::mutex latest_mutex_;
    std::optional<Bytes> latest_;  // guarded by latest_mutex_
};

// Encodes one picture for the stream: at most stream_max_width wide (triangle filter), JPEG 85.
std::optional<Bytes> encode_stream_picture(const std::uint8_t* pixels, Size size, PixelOrder order);

}  // namespace capture
