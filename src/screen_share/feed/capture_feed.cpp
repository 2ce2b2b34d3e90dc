#include "screen_share/feed/capture_feed.h"

#include <chrono>
#include <future>
#include <thread>

#include "capture/image_codec.h"
#include "screen_share/encoder/encoder_loop.h"
#include "screen_share/feed/share_source_id.h"

namespace screen_share {
namespace {

constexpr std::chrono::nanoseconds kPacing{32'000'000};
constexpr std::uint32_t kMaxWidth = 2560;

// The size a captured picture is shared at.
capture::Size shared_picture_size(capture::Size captured) { return capture::size_within_width(captured, kMaxWidth); }

// The share frame handler, run by the capture thread one frame at a time.
class FrameHandler {
public:
    FrameHandler(std::shared_ptr<FrameQueue::Sender> sender, std::shared_ptr<std::atomic<bool>> running)
        : sender_(std::move(sender)), running_(std::move(running)) {}

    bool operator()(const capture::MappedFrame& mapped) {
        if (!running_->load()) return false;  // ask the capture to stop
        const auto now = std::chrono::steady_clock::now();
        if (last_taken_ && now - *last_taken_ < kPacing) return true;
        // The encoder has not yet taken the frame before: this one would only be copied to be
        // dropped, on the cores the encoder needs. Not taking it leaves the next frame free to go
        // as soon as the encoder is.
        if (!sender_->has_room()) return true;
        last_taken_ = now;

        CapturedFrame frame;
        frame.width = mapped.width;
        frame.height = mapped.height;
        frame.rgba = sender_->take_spare();  // what the encoder gave back, if anything
        capture::pack_rgba(mapped, frame.rgba);
        const capture::Size source{frame.width, frame.height};
        if (const capture::Size target = shared_picture_size(source); target != source) {
            capture::Bytes scaled = capture::scale_rgba(frame.rgba.data(), source, target);
            if (!scaled.empty()) {
                frame.rgba = std::move(scaled);
                frame.width = target.width;
                frame.height = target.height;
            }
        }
        sender_->try_send(std::move(frame));  // closed meanwhile: this frame is dropped
        return true;
    }

private:
    std::shared_ptr<FrameQueue::Sender> sender_;
    std::shared_ptr<std::atomic<bool>> running_;
    std::optional<std::chrono::steady_clock::time_point> last_taken_;  // capture thread only
};

// Stops the capture, then closes the queue so the encoder loop ends even if the capture layer
// keeps its frame handler around.
class FeedStopControl final : public StopControl {
public:
    FeedStopControl(std::unique_ptr<capture::CaptureSession> capture, std::shared_ptr<FrameQueue::Sender> sender)
        : capture_(std::move(capture)), sender_(std::move(sender)) {}
    ~FeedStopControl() override { stop(); }
    void stop() override {
        if (capture_) {
            capture_->stop();  // joins the capture thread: no handler call runs after this
            capture_.reset();
        }
        if (sender_) sender_->close();
        sender_.reset();
    }

private:
    std::unique_ptr<capture::CaptureSession> capture_;
    std::shared_ptr<FrameQueue::Sender> sender_;
};

}  // namespace

capture::FrameCallback share_frame_handler(std::shared_ptr<FrameQueue::Sender> sender,
                                           std::shared_ptr<std::atomic<bool>> running) {
    return FrameHandler(std::move(sender), std::move(running));
}

base::Result<> start_capture(ShareSession& session, std::string_view source_id, capture::CapturePlatform& platform) {
    auto [sender, receiver] = FrameQueue::create();
    auto shared_sender = std::make_shared<FrameQueue::Sender>(std::move(sender));
    auto done = std::make_shared<std::promise<std::uint64_t>>();
    session.encoder_done = done->get_future().share();

    auto parsed = parse_share_source_id(source_id);
    if (!parsed) {
        done->set_value(0);
        return base::fail(parsed.error());
    }
    const ShareSource source = parsed.value();

    auto started = platform.start(source.kind, source.handle, share_frame_handler(shared_sender, session.running));
    if (!started) {
        done->set_value(0);
        return base::fail(std::string(source.kind == capture::SourceKind::monitor ? "start(monitor):" : "start(window):") +
                          started.error());
    }
    // The encoder thread is detached: it ends by itself once its queue closes. Knowing the picture
    // size now, it readies its encoder while the first picture is taken.
    std::thread([receiver = std::move(receiver), track = session.video_track, running = session.running,
                 size = shared_picture_size(started.value()->picture_size()), done]() mutable {
        const std::uint64_t samples =
            run_encoder_loop(std::move(receiver), std::move(track), std::move(running), size);
        release_freed_memory();  // the encoder's buffers, freed into this thread's arena
        done->set_value(samples);
    })
        .detach();
    auto control = std::make_unique<FeedStopControl>(std::move(started.value()), std::move(shared_sender));
    std::unique_ptr<StopControl> replaced;
    {
        std::lock_guard lock(session.capture_control->mutex);
        replaced = std::exchange(session.capture_control->stop, std::move(control));
    }
    return base::done();  // `replaced` (normally empty) is stopped as it goes
}

}  // namespace screen_share
