#pragma once
// Capture sessions as the commands use them: a one-shot capture that waits for a single picture
// and a streaming session that feeds the page's frame stream. X11 draws no highlight border around
// captured sources, so unlike systems that must switch one off, starting never fails for that.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/frame_stream.h"
#include "capture/image_codec.h"
#include "capture/capture_platform.h"
#include "capture/source_id.h"

namespace capture {

// RGBA, rows without padding.
struct CapturedFrame {
    Bytes pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct FrameSlot {
    std::mutex mutex;
    std::optional<CapturedFrame> frame;  // guarded by mutex
};

// Handles every frame of one session, on its capture thread.
class CaptureHandler {
public:
    using Clock = std::chrono::steady_clock;

    // `stream` is used when streaming; `slot` otherwise.
    CaptureHandler(std::shared_ptr<FrameSlot> slot, std::shared_ptr<std::atomic<bool>> frame_seen, bool one_shot,
                   FrameStream* stream);

    // False asks the session to halt.
    bool on_frame(const MappedFrame& frame);

private:
    void stream_picture(const MappedFrame& frame);

    Bytes pixel_buffer_;  // reused for de-padded rows
    Clock::time_point last_sent_;
    std::shared_ptr<FrameSlot> slot_;
    std::shared_ptr<std::atomic<bool>> frame_seen_;
    bool one_shot_;
    FrameStream* stream_;  // non-null: streaming
};

// One-shot deadline and its polling step.
inline constexpr auto one_shot_deadline = std::chrono::milliseconds(1500);
inline constexpr auto one_shot_poll = std::chrono::milliseconds(10);

// Starts a session with the given handler; errors are "start(window):"/"start(monitor):" + the
// layer's text.
base::Result<SessionControl> start_capture(CapturePlatform& platform, ParsedSource source,
                                                        std::shared_ptr<CaptureHandler> handler);

// Waits up to 1.5 s for one picture of the source (internal id form). Errors: the id's, the
// start's, "timeout".
base::Result<CapturedFrame> capture_one_frame(CapturePlatform& platform, std::string_view id);

// A streaming session feeding `stream` (internal id form).
base::Result<SessionControl> start_stream_capture(CapturePlatform& platform, std::string_view id,
                                                               FrameStream& stream);

}  // namespace capture
