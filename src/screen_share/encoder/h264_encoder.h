#pragma once
// One OpenH264 encoder in screen-content real-time mode, configured for one picture size.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "screen_share/encoder/i420.h"

class ISVCEncoder;

namespace screen_share {

// The rate the encoder is configured with (quality-mode rate control treats it as a target).
inline constexpr int kTargetBitrate = 8'000'000;
class H264Encoder {
public:
    // Creates the encoder; it is initialised with the picture size on the first encode.
    static base::Result<std::unique_ptr<H264Encoder>> create(std::uint32_t width, std::uint32_t height);
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // The whole bit stream of one picture (every NAL unit of every layer, with start codes; empty
    // when the encoder skipped it), or the error text.
    base::Result<std::vector<std::uint8_t>> encode(const I420Picture& picture, bool force_key_frame);

private:
    H264Encoder(ISVCEncoder* encoder, std::uint32_t width, std::uint32_t height);
    ISVCEncoder* encoder_;
    std::uint32_t width_;
    std::uint32_t height_;
    bool initialised_ = false;
};

// Rewrites the profile-level-id bytes of every SPS in an Annex B stream to `profile_level`, so the
// stream matches what the connection offered. OpenH264 picks its own level and writes constraint
// flags 0xc0 (baseline + main compatible); its output also satisfies constrained baseline at
// level 5.1 (no B slices, direct_8x8_inference 1, sizes within 5.1).
void patch_sps_profile_level(std::vector<std::uint8_t>& stream, const std::uint8_t (&profile_level)[3]);

}  // namespace screen_share
