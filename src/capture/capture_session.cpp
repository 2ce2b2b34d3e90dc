/*
 * Connects a platform capture session to one of two consumers: a slot holding a single picture, or
 * the frame stream. Both paths parse the id, build a CaptureHandler and pass it to start_capture;
 * the platform then calls on_frame on its own thread. The one-shot path polls a shared flag, stops
 * the session and empties the slot, while the streaming path hands the session to its caller, who
 * must stop it.
 */
#include "capture/capture_session.h"

#include <cstring>
#include <thread>

namespace capture {

CaptureHandler::CaptureHandler(std::shared_ptr<FrameSlot> slot, std::shared_ptr<std::atomic<bool>> frame_seen,
                               bool one_shot, FrameStream* stream)
    // The first frame is never throttled.
    : last_sent_(Clock::now() - std::chrono::milliseconds(100)),
      slot_(std::move(slot)),
      frame_seen_(std::move(frame_seen)),
      one_shot_(one_shot),
      stream_(stream) {}

bool CaptureHandler::on_frame(const MappedFrame& frame) {
    if (stream_) {
        stream_picture(frame);
    } else {
        // The mapped pixels die with the callback, so they are copied, and before locking, to keep
        // the lock short.
        CapturedFrame captured{packed_rgba(frame), frame.width, frame.height};
        std::lock_guard lock(slot_->mutex);
        slot_->frame = std::move(captured);
    }
    // Set after the slot is filled, so a poller that sees true finds the picture there.
    frame_seen_->store(true);
    return !one_shot_;
}

void CaptureHandler::stream_picture(const MappedFrame& frame) {
    // The throttle runs first, so dropped pictures cost nothing.
    const auto now = Clock::now();
    // With pictures every 16 ms after a send at 0, those at 16 and 32 are dropped and the one at
    // 48 is sent.
    if (now - last_sent_ < stream_min_interval) return;
    // The encoder reads the pixels in the order they came: only padded rows are copied.
    const std::size_t row_bytes = std::size_t{frame.width} * 4;
    const std::uint8_t* pixels = frame.pixels;
    // publish expects tight rows. At width 1366 a row is 5464 bytes, so a pitch of 5504 forces the
    // copy.
    if (frame.row_pitch != row_bytes) {
        const std::size_t needed = row_bytes * frame.height;
        // Grows but never shrinks; stale bytes past `needed` are harmless because publish gets the
        // picture's size.
        if (pixel_buffer_.size() < needed) pixel_buffer_.resize(needed);
        for (std::uint32_t row = 0; row < frame.height; ++row) {
            std::memcpy(pixel_buffer_.data() + row * row_bytes, frame.pixels + row * frame.row_pitch, row_bytes);
        }
        pixels = pixel_buffer_.data();
    }
    // `now` predates encoding, so encoding time counts towards the interval. After a failed encode
    // the old time stays and the next picture is tried at once.
    if (stream_->publish(pixels, {frame.width, frame.height}, frame.order)) last_sent_ = now;
}

base::Result<SessionControl> start_capture(CapturePlatform& platform, ParsedSource source,
                                           std::shared_ptr<CaptureHandler> handler) {
    // The callback's own shared_ptr keeps the handler alive for as long as the platform holds the
    // callback.
    auto started = platform.start(source.kind, source.handle,
                                  [handler](const MappedFrame& frame) { return handler->on_frame(frame); });
    if (!started) {
        return base::fail((source.kind == SourceKind::window ? "start(window):" : "start(monitor):") + started.error());
    }
    return std::move(started.value());
}

base::Result<CapturedFrame> capture_one_frame(CapturePlatform& platform, std::string_view id) {
    auto parsed = parse_source_id(id);
    if (!parsed) return base::fail(parsed.error());
    auto slot = std::make_shared<FrameSlot>();
    auto seen = std::make_shared<std::atomic<bool>>(false);
    auto started = start_capture(platform, parsed.value(),
                                 std::make_shared<CaptureHandler>(slot, seen, /*one_shot=*/true, nullptr));
    if (!started) return base::fail(started.error());

    const auto deadline = std::chrono::steady_clock::now() + one_shot_deadline;
    while (!seen->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(one_shot_poll);
    // Joins the capture thread, so the slot can no longer change.
    started.value()->stop();

    std::lock_guard lock(slot->mutex);
    // Tests the slot, not the flag: a picture that lands between the deadline and the stop still
    // counts.
    if (!slot->frame) return base::fail("timeout");
    return std::move(*slot->frame);
}

base::Result<SessionControl> start_stream_capture(CapturePlatform& platform, std::string_view id,
                                                  FrameStream& stream) {
    auto parsed = parse_source_id(id);
    if (!parsed) return base::fail(parsed.error());
    auto seen = std::make_shared<std::atomic<bool>>(false);
    // The handler keeps a raw pointer, so `stream` must outlive the session. The slot may be null
    // because streaming does not touch it.
    return start_capture(platform, parsed.value(),
                         std::make_shared<CaptureHandler>(nullptr, seen, /*one_shot=*/false, &stream));
}

}  // namespace capture
