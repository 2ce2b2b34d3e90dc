#include "screen_share/encoder/i420.h"

namespace screen_share {
namespace {

// Y  = (66 R + 129 G + 25 B) / 256 + 16, at most 235: fits 16 bits unsigned before the shift.
// U  = (-38 R - 74 G + 112 B) / 256 + 128 and V = (112 R - 94 G - 18 B) / 256 + 128 of the block
// mean, i.e. of the four-pixel sums divided by 1024; both stay inside 16..240, so the shifted
// (floor) result equals truncation and needs no clamping.
// Two rows at a time; kept branch-free so the compiler vectorises it (AVX2 where present).
__attribute__((target_clones("avx2", "default")))
void convert_row_pair(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom, std::uint32_t width,
                      std::uint8_t* __restrict y_top, std::uint8_t* __restrict y_bottom, std::uint8_t* __restrict u,
                      std::uint8_t* __restrict v) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = top + 4 * x;
        const std::uint8_t* q = bottom + 4 * x;
        y_top[x] = static_cast<std::uint8_t>((66u * p[0] + 129u * p[1] + 25u * p[2] + 4096u) >> 8);
        y_bottom[x] = static_cast<std::uint8_t>((66u * q[0] + 129u * q[1] + 25u * q[2] + 4096u) >> 8);
    }
    for (std::uint32_t x = 0; x < width / 2; ++x) {
        const std::uint8_t* p = top + 8 * x;
        const std::uint8_t* q = bottom + 8 * x;
        const int r = p[0] + p[4] + q[0] + q[4];
        const int g = p[1] + p[5] + q[1] + q[5];
        const int b = p[2] + p[6] + q[2] + q[6];
        u[x] = static_cast<std::uint8_t>((-38 * r - 74 * g + 112 * b + (128 << 10)) >> 10);
        v[x] = static_cast<std::uint8_t>((112 * r - 94 * g - 18 * b + (128 << 10)) >> 10);
    }
}

}  // namespace

I420Picture rgba_to_i420(const std::uint8_t* rgba, std::size_t rgba_stride, std::uint32_t width, std::uint32_t height) {
    I420Picture picture;
    picture.width = width;
    picture.height = height;
    picture.data.resize(std::size_t(width) * height * 3 / 2);
    const std::uint32_t half_width = width / 2;
    for (std::uint32_t row = 0; row + 1 < height; row += 2) {
        convert_row_pair(rgba + row * rgba_stride, rgba + (row + 1) * rgba_stride, width,
                         picture.y() + std::size_t(row) * width, picture.y() + std::size_t(row + 1) * width,
                         picture.u() + std::size_t(row / 2) * half_width, picture.v() + std::size_t(row / 2) * half_width);
    }
    return picture;
}

}  // namespace screen_share
