#include "screen_share/encoder/encoder_loop.h"

#include <chrono>
#include <optional>

#include "screen_share/encoder/h264_encoder.h"
#include "screen_share/log.h"

namespace screen_share {
namespace {

constexpr std::chrono::nanoseconds kSampleDuration{33'000'000};

}  // namespace

std::uint64_t run_encoder_loop(FrameQueue::Receiver frames, std::shared_ptr<webrtc::H264SampleTrack> track,
                               std::shared_ptr<std::atomic<bool>> running) {
    std::unique_ptr<H264Encoder> encoder;
    std::uint32_t current_width = 0;
    std::uint32_t current_height = 0;
    std::uint64_t frames_since_init = 0;
    std::uint64_t samples_written = 0;
    bool viewer_was_connected = false;
    I420Picture picture;  // reused: a new picture's memory would be cleared by the kernel every frame
    bool warmed_up = false;

    while (std::optional<CapturedFrame> frame = frames.receive()) {
        if (!running->load()) break;
        const bool viewer_connected = track->connected();
        const bool viewer_joined = viewer_connected && !viewer_was_connected;
        viewer_was_connected = viewer_connected;
        // Nobody to send to: encoding would only fill the sender's queue with pictures that reach
        // the viewer late, as one burst. One picture is encoded and thrown away meanwhile, though:
        // an encoder's first picture takes several times as long as the ones after it (here about
        // 200 ms of 1280x720 against 15-50 ms), and the viewer waits for the first one it gets.
        const bool new_size = !encoder || frame->width != current_width || frame->height != current_height;
        if (!viewer_connected && warmed_up && !new_size) continue;
        // 4:2:0 needs even sizes: an odd last column or row is cropped off.
        const std::uint32_t width = frame->width & ~1u;
        const std::uint32_t height = frame->height & ~1u;
        if (new_size) {
            encoder.reset();
            auto created = H264Encoder::create(width, height);
            current_width = frame->width;
            current_height = frame->height;
            frames_since_init = 0;
            warmed_up = false;
            if (created) encoder = std::move(created.value());
            if (!encoder || width == 0 || height == 0) {
                encoder.reset();
                ZLOG(warn, kLog) << "encoder init failed";
                continue;
            }
            ZLOG(info, kLog) << "encoder (re)init at " << width << "x" << height << " @ "
                             << kTargetBitrate / 1'000'000 << " Mbps, ScreenContentRealTime";
        }
        // The conversion reads R, G, B straight from the RGBA pixels and skips alpha: the same
        // result as a packed RGB copy first, without the copy.
        rgba_to_i420(frame->rgba.data(), std::size_t(frame->width) * 4, width, height, picture);
        frames.give_back(std::move(frame->rgba));
        if (!viewer_connected) {
            (void)encoder->encode(picture, true);
            warmed_up = true;
            continue;
        }
        ++frames_since_init;
        // A viewer that lost pictures asks for a key frame; take the request either way.
        const bool requested = track->take_key_frame_request();
        const bool key_frame = forced_key_frame(frames_since_init) || requested || viewer_joined;
        auto encoded = encoder->encode(picture, key_frame);
        if (!encoded) {
            ZLOG(warn, kLog) << "encode error: " << encoded.error();
            continue;
        }
        auto& stream = encoded.value();
        if (stream.empty()) continue;

        if (auto written = track->write_sample(std::move(stream), kSampleDuration, std::chrono::system_clock::now());
            !written) {
            ZLOG(warn, kLog) << "write_sample error: " << written.error();
            continue;
        }
        ++samples_written;
        if (samples_written == 1 || samples_written % 30 == 0) {
            ZLOG(info, kLog) << "wrote sample #" << samples_written;
        }
    }
    ZLOG(info, kLog) << "encoder loop ended after " << samples_written << " samples";
    return samples_written;
}

}  // namespace screen_share
