#include "screen_share/encoder/encoder_loop.h"

#include <chrono>
#include <optional>

#include "base/log.h"
#include "screen_share/encoder/h264_encoder.h"

namespace screen_share {
namespace {

constexpr const char* kLog = "app_lib::screen_share";
constexpr std::chrono::nanoseconds kSampleDuration{33'000'000};

}  // namespace

std::uint64_t run_encoder_loop(FrameQueue::Receiver frames, std::shared_ptr<webrtc::H264SampleTrack> track,
                               std::shared_ptr<std::atomic<bool>> running) {
    std::unique_ptr<H264Encoder> encoder;
    bool size_known = false;
    std::uint32_t current_width = 0;
    std::uint32_t current_height = 0;
    std::uint64_t frames_since_init = 0;
    std::uint64_t samples_written = 0;

    while (std::optional<CapturedFrame> frame = frames.receive()) {
        if (!running->load()) break;
        ++frames_since_init;
        // 4:2:0 needs even sizes: an odd last column or row is cropped off.
        const std::uint32_t width = frame->width & ~1u;
        const std::uint32_t height = frame->height & ~1u;
        if (!size_known || frame->width != current_width || frame->height != current_height || !encoder) {
            encoder.reset();
            auto created = H264Encoder::create(width, height);
            size_known = true;
            current_width = frame->width;
            current_height = frame->height;
            frames_since_init = 1;
            if (auto* e = std::get_if<std::unique_ptr<H264Encoder>>(&created)) encoder = std::move(*e);
            if (!encoder || width == 0 || height == 0) {
                encoder.reset();
                ZLOG(warn, kLog) << "[screen_share] encoder init failed";
                continue;
            }
            ZLOG(info, kLog) << "[screen_share] encoder (re)init at " << width << "x" << height << " @ "
                             << kTargetBitrate / 1'000'000 << " Mbps, ScreenContentRealTime";
        }
        // A viewer that lost pictures asks for a key frame; take the request either way.
        const bool requested = track->take_key_frame_request();
        const bool key_frame = forced_key_frame(frames_since_init) || requested;

        // The conversion reads R, G, B straight from the RGBA pixels and skips alpha: the same
        // result as a packed RGB copy first, without the copy.
        const I420Picture picture = rgba_to_i420(frame->rgba.data(), std::size_t(frame->width) * 4, width, height);
        auto encoded = encoder->encode(picture, key_frame);
        if (auto* error = std::get_if<std::string>(&encoded)) {
            ZLOG(warn, kLog) << "[screen_share] encode error: " << *error;
            continue;
        }
        auto& stream = std::get<std::vector<std::uint8_t>>(encoded);
        if (stream.empty()) continue;

        if (auto error = track->write_sample(std::move(stream), kSampleDuration, std::chrono::system_clock::now())) {
            ZLOG(warn, kLog) << "[screen_share] write_sample error: " << *error;
            continue;
        }
        ++samples_written;
        if (samples_written == 1 || samples_written % 30 == 0) {
            ZLOG(info, kLog) << "[screen_share] wrote sample #" << samples_written;
        }
    }
    ZLOG(info, kLog) << "[screen_share] encoder loop ended after " << samples_written << " samples";
    return samples_written;
}

}  // namespace screen_share
