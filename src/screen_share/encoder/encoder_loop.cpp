#include "screen_share/encoder/encoder_loop.h"

#include <chrono>
#include <optional>

#include "screen_share/encoder/h264_encoder.h"
#include "screen_share/log.h"

namespace screen_share {
namespace {

constexpr std::chrono::nanoseconds kSampleDuration{33'000'000};
// How often a loop with a picture for a viewer that is not there yet looks whether it came.
constexpr std::chrono::nanoseconds kViewerLookout{5'000'000};

}  // namespace

std::uint64_t run_encoder_loop(FrameQueue::Receiver frames, std::shared_ptr<webrtc::H264SampleTrack> track,
                               std::shared_ptr<std::atomic<bool>> running, std::optional<capture::Size> first_size) {
    std::unique_ptr<H264Encoder> encoder;
    std::uint32_t current_width = 0;
    std::uint32_t current_height = 0;
    std::uint64_t frames_since_init = 0;
    std::uint64_t samples_written = 0;
    bool viewer_was_connected = false;
    I420Picture picture;  // reused: a new picture's memory would be cleared by the kernel every frame
    bool warmed_up = false;  // the encoder has encoded a picture: its slow first one is behind it
    // `picture` holds the last picture sent: a viewer that joins, or asks again, gets it although
    // the source shows the same as before and sends nothing new.
    bool picture_sent = false;
    // The newest picture while nobody watches, kept unconverted until a viewer connects.
    std::optional<CapturedFrame> unsent;

    // A new encoder for pictures of this size (odd sizes are cropped: 4:2:0 needs even ones); false
    // when there is none.
    const auto make_encoder = [&](std::uint32_t frame_width, std::uint32_t frame_height) {
        encoder.reset();
        current_width = frame_width;
        current_height = frame_height;
        frames_since_init = 0;
        warmed_up = false;
        picture_sent = false;
        const std::uint32_t width = frame_width & ~1u;
        const std::uint32_t height = frame_height & ~1u;
        auto created = H264Encoder::create(width, height);
        if (created && width > 0 && height > 0) encoder = std::move(created.value());
        if (!encoder) {
            ZLOG(warn, kLog) << "encoder init failed";
            return false;
        }
        ZLOG(info, kLog) << "encoder (re)init at " << width << "x" << height << " @ " << kTargetBitrate / 1'000'000
                         << " Mbps, ScreenContentRealTime";
        return true;
    };
    // The conversion reads R, G, B straight from the RGBA pixels and skips alpha: the same result
    // as a packed RGB copy first, without the copy.
    const auto convert_unsent = [&] {
        rgba_to_i420(unsent->rgba.data(), std::size_t(unsent->width) * 4, current_width & ~1u, current_height & ~1u,
                     picture);
    };
    // With the size known before the first picture, the encoder's slow start runs while that
    // picture is taken, on a blank one.
    if (first_size && running->load() && make_encoder(first_size->width, first_size->height)) {
        picture.width = current_width & ~1u;
        picture.height = current_height & ~1u;
        picture.data.assign(std::size_t(picture.width) * picture.height * 3 / 2, 128);
        (void)encoder->encode(picture, true);
        warmed_up = true;
    }

    for (;;) {
        // Nothing comes from a source that does not change: a viewer that connects meanwhile is
        // looked for often, a key frame request of a connected one once a sample.
        std::optional<CapturedFrame> frame;
        if (!viewer_was_connected && (unsent || picture_sent)) {
            frame = frames.receive_for(kViewerLookout);
        } else if (picture_sent) {
            frame = frames.receive_for(kSampleDuration);
        } else {
            frame = frames.receive();
        }
        if (!running->load() || (!frame && frames.finished())) break;
        const bool viewer_connected = track->connected();
        const bool viewer_joined = viewer_connected && !viewer_was_connected;
        viewer_was_connected = viewer_connected;
        if (frame) {
            if (unsent) frames.give_back(std::move(unsent->rgba));
            unsent = std::move(frame);
            const bool new_size = !encoder || unsent->width != current_width || unsent->height != current_height;
            if (new_size && !make_encoder(unsent->width, unsent->height)) {
                frames.give_back(std::move(unsent->rgba));
                unsent.reset();
                continue;
            }
            // Nobody to send to: encoding would only fill the sender's queue with pictures that
            // reach the viewer late, as one burst. One picture is encoded and thrown away
            // meanwhile, though: an encoder's first picture takes several times as long as the
            // ones after it, and the viewer waits for the first one it gets.
            if (!viewer_connected && !warmed_up) {
                convert_unsent();
                (void)encoder->encode(picture, true);
                warmed_up = true;
            }
        }
        if (!viewer_connected) continue;
        // A viewer that lost pictures asks for a key frame; take the request either way.
        const bool requested = track->take_key_frame_request();
        if (unsent) {
            convert_unsent();
            frames.give_back(std::move(unsent->rgba));
            unsent.reset();
        } else if (!picture_sent || !(viewer_joined || requested)) {
            continue;
        }
        picture_sent = true;
        ++frames_since_init;
        const bool key_frame = forced_key_frame(frames_since_init) || requested || viewer_joined;
        auto encoded = encoder->encode(picture, key_frame);
        warmed_up = true;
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
