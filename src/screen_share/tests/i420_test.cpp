/*
 * Checks the RGBA to I420 conversion three ways: against values worked out by hand, against the
 * formula in floating point on random pictures, and against itself when the output picture is
 * reused. Inputs with padded rows show that the stride is honoured, and the expected values pin
 * down truncation instead of rounding.
 */
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "screen_share/encoder/i420.h"

namespace screen_share {
namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// Writes `pixels` (row-major, width w) into an RGBA buffer with row stride `stride` and alpha 77.
std::vector<std::uint8_t> rgba(const std::vector<Rgb>& pixels, std::size_t w, std::size_t stride) {
    // The height follows from the pixel count, which must be a multiple of `w`. Padding keeps the
    // value 0xEE, so reading it as picture data would spoil the result.
    std::vector<std::uint8_t> out(stride * (pixels.size() / w), 0xEE);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        std::uint8_t* p = out.data() + (i / w) * stride + (i % w) * 4;
        p[0] = pixels[i].r;
        p[1] = pixels[i].g;
        p[2] = pixels[i].b;
        p[3] = 77;
    }
    return out;
}

TEST(I420, HandComputedPixelsTruncateAndAverageEachBlock) {
    // Left block: red, red / blue, green. Right block: one colour (10, 200, 30).
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, c{10, 200, 30};
    // Rows are 24 bytes apart though four pixels fill 16, so blue, pixel 4, starts at byte 24.
    const auto input = rgba({red, red, c, c, blue, green, c, c}, 4, 4 * 4 + 8);
    const I420Picture out = rgba_to_i420(input.data(), 4 * 4 + 8, 4, 2);

    // Y: red 81.74, blue 40.90, green 144.50, (10,200,30) 122.29 -> truncated.
    const std::vector<std::uint8_t> y(out.y(), out.y() + 8);
    EXPECT_EQ(y, (std::vector<std::uint8_t>{81, 81, 122, 122, 40, 144, 122, 122}));
    // Left block mean (127.5, 63.75, 63.75): U 118.54 -> 118, V 155.89 -> 155 (rounding would give
    // 119 and 156). Right block: U 81.83 -> 81, V 56.83 -> 56.
    EXPECT_EQ(out.u()[0], 118);
    EXPECT_EQ(out.v()[0], 155);
    EXPECT_EQ(out.u()[1], 81);
    EXPECT_EQ(out.v()[1], 56);
    // The planes are packed without padding: 4x2 luma, then 2x1 for each chroma plane.
    EXPECT_EQ(out.data.size(), 8u + 2u + 2u);
}

TEST(I420, MatchesTheExactFormulaOnRandomPictures) {
    // The fixed seed repeats the same pictures on each run. Alpha and padding are random too and
    // must not affect the output.
    std::mt19937 random(7);
    for (const auto& [w, h] : {std::pair{2u, 2u}, std::pair{38u, 6u}, std::pair{130u, 34u}}) {
        const std::size_t stride = w * 4 + 12;
        std::vector<std::uint8_t> input(stride * h);
        for (auto& b : input) b = static_cast<std::uint8_t>(random());
        const I420Picture out = rgba_to_i420(input.data(), stride, w, h);
        auto px = [&](std::uint32_t x, std::uint32_t yy, int ch) { return double(input[yy * stride + x * 4 + ch]); };
        auto clamp_trunc = [](double v) { return std::uint8_t(std::trunc(std::clamp(v, 0.0, 255.0))); };
        for (std::uint32_t yy = 0; yy < h; ++yy) {
            for (std::uint32_t x = 0; x < w; ++x) {
                // The factors are whole 256ths (66, 129 and 25), so doubles hold the sum exactly
                // and the results can be compared without a tolerance. The chroma factors below
                // are 256ths as well.
                const double y = 0.2578125 * px(x, yy, 0) + 0.50390625 * px(x, yy, 1) + 0.09765625 * px(x, yy, 2) + 16;
                ASSERT_EQ(out.y()[yy * w + x], clamp_trunc(y)) << x << "," << yy;
            }
        }
        for (std::uint32_t by = 0; by < h / 2; ++by) {
            for (std::uint32_t bx = 0; bx < w / 2; ++bx) {
                double m[3] = {0, 0, 0};
                for (int ch = 0; ch < 3; ++ch) {
                    m[ch] = (px(2 * bx, 2 * by, ch) + px(2 * bx + 1, 2 * by, ch) + px(2 * bx, 2 * by + 1, ch) +
                             px(2 * bx + 1, 2 * by + 1, ch)) / 4;
                }
                const double u = -0.1484375 * m[0] - 0.2890625 * m[1] + 0.4375 * m[2] + 128;
                const double v = 0.4375 * m[0] - 0.3671875 * m[1] - 0.0703125 * m[2] + 128;
                ASSERT_EQ(out.u()[by * (w / 2) + bx], clamp_trunc(u));
                ASSERT_EQ(out.v()[by * (w / 2) + bx], clamp_trunc(v));
            }
        }
    }
}

TEST(I420, ConvertingIntoAUsedPictureKeepsItsMemoryAndMatchesAFreshOne) {
    std::mt19937 random(11);
    auto picture = [&](std::uint32_t w, std::uint32_t h) {
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
        for (auto& b : pixels) b = static_cast<std::uint8_t>(random());
        return pixels;
    };
    I420Picture reused;
    // The temporary input lives until the end of this statement, which covers the call. This first
    // conversion makes room for 64 * 32 * 3 / 2 = 3072 bytes.
    rgba_to_i420(picture(64, 32).data(), 64 * 4, 64, 32, reused);
    const std::uint8_t* memory = reused.data.data();
    // The 30x10 picture needs 450 bytes. Going down to it and back up shows that shrinking leaves
    // no stale bytes in `data` and gives up no memory.
    for (const auto& [w, h] : {std::pair{64u, 32u}, std::pair{30u, 10u}, std::pair{64u, 32u}}) {
        const auto input = picture(w, h);
        rgba_to_i420(input.data(), w * 4, w, h, reused);
        const I420Picture fresh = rgba_to_i420(input.data(), w * 4, w, h);
        EXPECT_EQ(reused.width, w);
        EXPECT_EQ(reused.height, h);
        EXPECT_EQ(reused.data, fresh.data) << w << "x" << h;
    }
    EXPECT_EQ(reused.data.data(), memory) << "no new memory for sizes it already had room for";
}

}  // namespace
}  // namespace screen_share
