#pragma once
// Picture helpers shared by the capture commands and the native share: triangle-filter scaling of
// 4-channel pictures, baseline JPEG and PNG encoding, standard Base64.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_platform.h"

namespace capture {

using Bytes = std::vector<std::uint8_t>;

// `width` exactly, height max(1, floor(height * width / source width)) in double precision,
// clamped to the 32-bit range. A zero source width gives height 1.
Size size_for_width(Size source, std::uint32_t width);
// The source unchanged when it is at most `max_width` wide, else size_for_width(source, max_width).
Size size_within_width(Size source, std::uint32_t max_width);

// Swaps the first and third byte of `count` pixels in place and sets the fourth to 255: BGRA (or
// B, G, R, padding) becomes RGBA.
void swap_red_blue(std::uint8_t* pixels, std::size_t count);

// A captured picture as tightly packed RGBA, whatever its byte order and row pitch.
Bytes packed_rgba(const MappedFrame& frame);
// The same into `out`, whose memory is reused when it already holds a picture of this size.
void pack_rgba(const MappedFrame& frame, Bytes& out);

// Resamples tightly packed 4-channel pixels (row pitch = width * 4; the channels keep their order)
// with a triangle (bilinear) filter whose support widens when shrinking, so every source pixel
// contributes. Empty on bad sizes.
Bytes scale_rgba(const std::uint8_t* pixels, Size source, Size target);

// Baseline JPEG (4:2:0) of tightly packed pixels in `order`; the fourth byte is ignored. nullopt
// when the picture is empty or too large for JPEG (65 500 pixels per side) or the encoder fails.
std::optional<Bytes> encode_jpeg(const std::uint8_t* pixels, Size size, int quality,
                                 PixelOrder order = PixelOrder::rgba);

// scale_rgba to `target`, then encode_jpeg, one row at a time.
std::optional<Bytes> encode_scaled_jpeg(const std::uint8_t* pixels, Size source, Size target, int quality,
                                        PixelOrder order = PixelOrder::rgba);

// PNG (8-bit RGBA) of tightly packed RGBA; nullopt on failure.
std::optional<Bytes> encode_png(const std::uint8_t* pixels, Size size);

// Standard alphabet with padding.
std::string base64(const std::uint8_t* data, std::size_t size);
inline std::string base64(const Bytes& data) { return base64(data.data(), data.size()); }

}  // namespace capture
