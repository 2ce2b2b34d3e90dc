#include "screen_share/encoder/i420.h"

#include <immintrin.h>

// The vector path passes __m256i values only inside functions built for AVX2.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace screen_share {
namespace {

// Y = (66 R + 129 G + 25 B) / 256 + 16 and, from the four-pixel sums of a 2 x 2 block,
// U = (-38 R - 74 G + 112 B) / 1024 + 128 and V = (112 R - 94 G - 18 B) / 1024 + 128. Every result
// lies inside 16..240, so the shifted (floor) value equals the truncated one and needs no clamp.

void convert_columns_scalar(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t from, std::uint32_t to,
                            std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* u, std::uint8_t* v) {
    for (std::uint32_t x = from; x < to; ++x) {
        const std::uint8_t* p = top + 4 * x;
        const std::uint8_t* q = bottom + 4 * x;
        y_top[x] = static_cast<std::uint8_t>((66u * p[0] + 129u * p[1] + 25u * p[2] + 4096u) >> 8);
        y_bottom[x] = static_cast<std::uint8_t>((66u * q[0] + 129u * q[1] + 25u * q[2] + 4096u) >> 8);
    }
    for (std::uint32_t x = from / 2; x < to / 2; ++x) {
        const std::uint8_t* p = top + 8 * x;
        const std::uint8_t* q = bottom + 8 * x;
        const int r = p[0] + p[4] + q[0] + q[4];
        const int g = p[1] + p[5] + q[1] + q[5];
        const int b = p[2] + p[6] + q[2] + q[6];
        u[x] = static_cast<std::uint8_t>((-38 * r - 74 * g + 112 * b + (128 << 10)) >> 10);
        v[x] = static_cast<std::uint8_t>((112 * r - 94 * g - 18 * b + (128 << 10)) >> 10);
    }
}

// The same arithmetic, 16 columns of two rows per step.
//  Y: pixels are biased to signed (p - 128) so pmaddubsw can take the unsigned weights 66, 129,
//     25; the per-pixel sum then lies in -28160..27940 and adding 128 * 220 + 4096 = 32256 back in
//     16-bit arithmetic gives the exact unsigned total (at most 60196) before the shift.
//  U/V: pmaddubsw of the unsigned pixels with the signed weights gives per-pixel values within
//     +-28560; the block sums are built in 32 bits.
#pragma GCC push_options
#pragma GCC target("avx2")
std::uint32_t convert_columns_avx2(const std::uint8_t* top, const std::uint8_t* bottom,
                                                                   std::uint32_t width, std::uint8_t* y_top,
                                                                   std::uint8_t* y_bottom, std::uint8_t* u,
                                                                   std::uint8_t* v) {
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i y_weights = _mm256_set1_epi32(0x00198142);  // bytes 66, 129, 25, 0
    const __m256i u_weights = _mm256_set1_epi32(0x0070b6da);  // -38, -74, 112, 0
    const __m256i v_weights = _mm256_set1_epi32(0x00eea270);  // 112, -94, -18, 0
    const __m256i y_offset = _mm256_set1_epi16(static_cast<short>(32256));
    const __m256i uv_offset = _mm256_set1_epi32(128 << 10);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i row_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i chroma_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m128i chroma_bytes = _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);

    auto luma = [&](__m256i a, __m256i b) {
        const __m256i ya = _mm256_maddubs_epi16(y_weights, _mm256_xor_si256(a, bias));
        const __m256i yb = _mm256_maddubs_epi16(y_weights, _mm256_xor_si256(b, bias));
        return _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(ya, yb), y_offset), 8);
    };
    // Per-block (two columns) partial sums of one row, 32-bit.
    auto chroma = [&](__m256i a, __m256i b, __m256i weights) {
        const __m256i per_pixel = _mm256_hadd_epi16(_mm256_maddubs_epi16(a, weights), _mm256_maddubs_epi16(b, weights));
        return _mm256_madd_epi16(per_pixel, ones);
    };

    std::uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i ta = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 4 * x));
        const __m256i tb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 4 * x + 32));
        const __m256i ba = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 4 * x));
        const __m256i bb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 4 * x + 32));

        // hadd leaves 16-bit lanes as columns [0-3, 8-11 | 4-7, 12-15]; the dword permute restores order.
        const __m256i ys = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(luma(ta, tb), luma(ba, bb)), row_order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y_top + x), _mm256_castsi256_si128(ys));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y_bottom + x), _mm256_extracti128_si256(ys, 1));

        // Blocks come out as [0, 1, 4, 5 | 2, 3, 6, 7].
        const __m256i us = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(chroma(ta, tb, u_weights), chroma(ba, bb, u_weights)), uv_offset), 10);
        const __m256i vs = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(chroma(ta, tb, v_weights), chroma(ba, bb, v_weights)), uv_offset), 10);
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(us, vs), _mm256_setzero_si256());
        // Dwords now: [U 0145, V 0145, 0, 0 | U 2367, V 2367, 0, 0].
        const __m128i uv = _mm_shuffle_epi8(
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(packed, chroma_order)), chroma_bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), uv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_unpackhi_epi64(uv, uv));
    }
    return x;
}
#pragma GCC pop_options

bool has_avx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

}  // namespace

I420Picture rgba_to_i420(const std::uint8_t* rgba, std::size_t rgba_stride, std::uint32_t width, std::uint32_t height) {
    I420Picture picture;
    rgba_to_i420(rgba, rgba_stride, width, height, picture);
    return picture;
}

void rgba_to_i420(const std::uint8_t* rgba, std::size_t rgba_stride, std::uint32_t width, std::uint32_t height,
                  I420Picture& picture) {
    picture.width = width;
    picture.height = height;
    picture.data.resize(std::size_t(width) * height * 3 / 2);
    const std::uint32_t half_width = width / 2;
    const bool avx2 = has_avx2();
    for (std::uint32_t row = 0; row + 1 < height; row += 2) {
        const std::uint8_t* top = rgba + row * rgba_stride;
        const std::uint8_t* bottom = top + rgba_stride;
        std::uint8_t* y_top = picture.y() + std::size_t(row) * width;
        std::uint8_t* y_bottom = y_top + width;
        std::uint8_t* u = picture.u() + std::size_t(row / 2) * half_width;
        std::uint8_t* v = picture.v() + std::size_t(row / 2) * half_width;
        const std::uint32_t done = avx2 ? convert_columns_avx2(top, bottom, width, y_top, y_bottom, u, v) : 0;
        convert_columns_scalar(top, bottom, done, width, y_top, y_bottom, u, v);
    }
}

}  // namespace screen_share
