#pragma once
// RGBA to I420 with BT.601 limited-range coefficients, the arithmetic the encoder loop is defined
// with: k/256 weights, chroma from the mean of each 2 x 2 block, results truncated (no rounding).
#include <cstdint>
#include <vector>

namespace screen_share {

struct I420Picture {
    std::uint32_t width = 0;   // even
    std::uint32_t height = 0;  // even
    std::vector<std::uint8_t> data;  // Y (stride width), then U and V (stride width / 2)

    std::uint8_t* y() { return data.data(); }
    std::uint8_t* u() { return data.data() + std::size_t(width) * height; }
    std::uint8_t* v() { return u() + std::size_t(width / 2) * (height / 2); }
    const std::uint8_t* y() const { return data.data(); }
    const std::uint8_t* u() const { return data.data() + std::size_t(width) * height; }
    const std::uint8_t* v() const { return u() + std::size_t(width / 2) * (height / 2); }
};

// Converts the top-left `width` x `height` pixels (both even, > 0) of an RGBA picture whose rows
// are `rgba_stride` bytes apart. The alpha byte is ignored.
I420Picture rgba_to_i420(const std::uint8_t* rgba, std::size_t rgba_stride, std::uint32_t width, std::uint32_t height);
// The same into `picture`, whose memory is reused when it already has this size.
void rgba_to_i420(const std::uint8_t* rgba, std::size_t rgba_stride, std::uint32_t width, std::uint32_t height,
                  I420Picture& picture);

}  // namespace screen_share
