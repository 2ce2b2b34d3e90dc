#include "capture/image_codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

#include <emmintrin.h>
#include <jpeglib.h>
#include <png.h>
#include <sodium.h>

namespace capture {

Size size_for_width(Size source, std::uint32_t width) {
    double height = source.width == 0 ? 0.0
                                      : std::floor(static_cast<double>(source.height) * width / source.width);
    height = std::clamp(height, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    return Size{width, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(height))};
}

Size size_within_width(Size source, std::uint32_t max_width) {
    return source.width <= max_width ? source : size_for_width(source, max_width);
}

void swap_red_blue(std::uint8_t* pixels, std::size_t count) {
    static_assert(std::endian::native == std::endian::little);
    // Whole pixels as 32-bit words: a loop the compiler vectorises.
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t p;
        std::memcpy(&p, pixels + i * 4, 4);
        p = ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16) | 0xFF000000u;
        std::memcpy(pixels + i * 4, &p, 4);
    }
}

Bytes packed_rgba(const MappedFrame& frame) {
    Bytes out;
    pack_rgba(frame, out);
    return out;
}

void pack_rgba(const MappedFrame& frame, Bytes& out) {
    const std::size_t row_bytes = std::size_t{frame.width} * 4;
    out.resize(row_bytes * frame.height);
    for (std::uint32_t row = 0; row < frame.height; ++row) {
        std::uint8_t* line = out.data() + row * row_bytes;
        std::memcpy(line, frame.pixels + row * frame.row_pitch, row_bytes);
        if (frame.order == PixelOrder::bgra) swap_red_blue(line, frame.width);  // while the row is in cache
    }
}

namespace {

// Fixed-point weights: Q14, summing to exactly 1 << 14 for every output pixel.
constexpr int weight_bits = 14;
// The pass between rows keeps 8 fractional bits more than the pixels.
constexpr int between_bits = 7;  // keeps them below 2^15: 16-bit products

// The source pixels that make up each output pixel of one axis, padded to one tap count so that
// the inner loops have a fixed shape.
struct Taps {
    std::vector<std::uint32_t> first;  // first source index, per output pixel
    std::vector<std::int16_t> weights; // `count` weights per output pixel
    std::uint32_t count = 0;
};

// Triangle filter with the support widened by the shrink factor, so every source pixel
// contributes; pixel centres at +0.5; beyond the edge the edge pixel repeats.
Taps triangle_taps(std::uint32_t source, std::uint32_t target) {
    const double scale = static_cast<double>(source) / target;
    const double radius = std::max(1.0, scale);
    std::vector<std::vector<double>> per_output(target);
    std::vector<std::uint32_t> first(target);
    std::uint32_t count = 1;
    for (std::uint32_t i = 0; i < target; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const auto low = static_cast<std::int64_t>(std::floor(centre - radius)) + 1;
        const auto high = static_cast<std::int64_t>(std::ceil(centre + radius)) - 1;
        const std::int64_t lo = std::clamp<std::int64_t>(low, 0, source - 1);
        const std::int64_t hi = std::clamp<std::int64_t>(high, 0, source - 1);
        std::vector<double> weights(static_cast<std::size_t>(hi - lo + 1), 0.0);
        for (std::int64_t j = low; j <= high; ++j) {
            const double w = 1.0 - std::abs(static_cast<double>(j) - centre) / radius;
            if (w > 0) weights[static_cast<std::size_t>(std::clamp(j, lo, hi) - lo)] += w;
        }
        first[i] = static_cast<std::uint32_t>(lo);
        count = std::max(count, static_cast<std::uint32_t>(weights.size()));
        per_output[i] = std::move(weights);
    }
    Taps taps{std::move(first), std::vector<std::int16_t>(std::size_t{target} * count, 0), count};
    for (std::uint32_t i = 0; i < target; ++i) {
        auto& weights = per_output[i];
        // Windows near the far edge move back so that all `count` taps stay inside the source;
        // the extra taps in front weigh nothing.
        const std::uint32_t shift = taps.first[i] + count > source ? taps.first[i] + count - source : 0;
        taps.first[i] -= shift;
        double sum = 0;
        for (double w : weights) sum += w;
        std::int32_t total = 0;
        std::size_t heaviest = 0;
        std::int16_t* out = &taps.weights[std::size_t{i} * count + shift];
        for (std::size_t k = 0; k < weights.size(); ++k) {
            out[k] = static_cast<std::int16_t>(std::lround(weights[k] / sum * (1 << weight_bits)));
            total += out[k];
            if (out[k] > out[heaviest]) heaviest = k;
        }
        out[heaviest] = static_cast<std::int16_t>(out[heaviest] + (1 << weight_bits) - total);  // no drift in brightness
    }
    return taps;
}

// Adds `weight` times each byte of `line` to `sums`.
[[gnu::target_clones("avx2", "default")]] void add_weighted_row(std::int32_t* __restrict sums,
                                                               const std::uint8_t* __restrict line, std::size_t n,
                                                               std::int16_t weight) {
    for (std::size_t x = 0; x < n; ++x) sums[x] += static_cast<std::int16_t>(line[x]) * weight;
}

// The column sums of one output row straight from `Count` source rows, in one pass over the row.
template <std::uint32_t Count>
[[gnu::always_inline]] inline void weigh_rows(const std::uint8_t* const* lines, const std::int16_t* weights,
                                              std::size_t n, std::int16_t* __restrict between) {
    constexpr int shift = weight_bits - between_bits;
    for (std::size_t x = 0; x < n; ++x) {
        std::int32_t sum = 1 << (shift - 1);
        for (std::uint32_t k = 0; k < Count; ++k) sum += static_cast<std::int16_t>(lines[k][x]) * weights[k];
        between[x] = static_cast<std::int16_t>(sum >> shift);
    }
}

// weigh_rows for up to four rows (shrinking by at most 2), built for each instruction set. False
// for more rows.
[[gnu::target_clones("avx2", "default")]] bool weigh_few_rows(const std::uint8_t* const* lines,
                                                              const std::int16_t* weights, std::uint32_t count,
                                                              std::size_t n, std::int16_t* __restrict between) {
    switch (count) {
        case 1: weigh_rows<1>(lines, weights, n, between); return true;
        case 2: weigh_rows<2>(lines, weights, n, between); return true;
        case 3: weigh_rows<3>(lines, weights, n, between); return true;
        case 4: weigh_rows<4>(lines, weights, n, between); return true;
        default: return false;
    }
}

// Each output pixel's weights as pairs of taps packed into one 32-bit word (low tap first), the
// last pair padded with a zero weight: the multiply-add's operand as it is.
std::vector<std::int32_t> weight_pairs(const Taps& taps, std::uint32_t target) {
    const std::uint32_t pairs = (taps.count + 1) / 2;
    std::vector<std::int32_t> packed(std::size_t{target} * pairs);
    for (std::uint32_t i = 0; i < target; ++i) {
        const std::int16_t* w = &taps.weights[std::size_t{i} * taps.count];
        for (std::uint32_t j = 0; j < pairs; ++j) {
            const std::uint32_t k = 2 * j;
            const auto high = static_cast<std::uint16_t>(k + 1 < taps.count ? w[k + 1] : 0);
            packed[std::size_t{i} * pairs + j] =
                static_cast<std::int32_t>(std::uint32_t{static_cast<std::uint16_t>(w[k])} | std::uint32_t{high} << 16);
        }
    }
    return packed;
}

// One output row from the column sums: `pairs` pairs of taps per output pixel, the four channels of
// a pixel in one register, two taps per multiply-add. An odd tap count reads one pixel past the
// last tap (weight 0), so `between` holds one spare pixel at its end.
[[gnu::target_clones("avx2", "default")]] void weigh_columns(const std::int16_t* between, const std::uint32_t* first,
                                                             const std::int32_t* weight_pairs, std::uint32_t width,
                                                             std::uint32_t pairs, std::uint8_t* out) {
    constexpr int shift = weight_bits + between_bits;
    const __m128i round = _mm_set1_epi32(1 << (shift - 1));
    const auto pixel = [](const std::int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    // One pixel's four channels as 32-bit sums, scaled back.
    const auto weigh = [&](std::uint32_t x) {
        const std::int16_t* p = between + std::size_t{first[x]} * 4;
        const std::int32_t* w = weight_pairs + std::size_t{x} * pairs;
        __m128i sum = round;
        for (std::uint32_t j = 0; j < pairs; ++j, p += 8) {
            const __m128i taps = _mm_unpacklo_epi16(pixel(p), pixel(p + 4));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(taps, _mm_set1_epi32(w[j])));
        }
        return _mm_srai_epi32(sum, shift);
    };
    // Two pixels share the narrowing and the store.
    std::uint32_t x = 0;
    for (; x + 1 < width; x += 2) {
        const __m128i words = _mm_packs_epi32(weigh(x), weigh(x + 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + std::size_t{x} * 4), _mm_packus_epi16(words, words));
    }
    if (x < width) {
        const __m128i words = _mm_packs_epi32(weigh(x), _mm_setzero_si128());
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out + std::size_t{x} * 4, &bytes, 4);
    }
}

// Separable resampling of 4-channel pictures, one output row at a time: first down the columns
// (a weighted sum of whole source rows, which vectorises across the row), then along the row.
class TriangleScaler {
public:
    TriangleScaler(Size source, Size target)
        : target_(target),
          columns_(triangle_taps(source.width, target.width)),
          column_pairs_(weight_pairs(columns_, target.width)),
          rows_(triangle_taps(source.height, target.height)),
          sums_(std::size_t{source.width} * 4),
          between_((std::size_t{source.width} + 1) * 4) {}

    // Output row `y` (target.width * 4 bytes) from tightly packed source rows.
    void row(const std::uint8_t* pixels, std::uint32_t y, std::uint8_t* out) {
        vertical(pixels, y);
        horizontal(out);
    }

private:
    void vertical(const std::uint8_t* pixels, std::uint32_t y) {
        const std::size_t n = sums_.size();
        const std::int16_t* weights = &rows_.weights[std::size_t{y} * rows_.count];
        const std::uint8_t* lines[4];
        for (std::uint32_t k = 0; k < std::min(rows_.count, 4u); ++k) lines[k] = pixels + (std::size_t{rows_.first[y]} + k) * n;
        // Shrinking by up to 2 needs at most four rows: one pass. Larger factors add row by row.
        if (weigh_few_rows(lines, weights, rows_.count, n, between_.data())) return;
        std::int32_t* sums = sums_.data();
        std::fill(sums, sums + n, 1 << (weight_bits - between_bits - 1));  // rounds the shift below
        for (std::uint32_t k = 0; k < rows_.count; ++k) {
            if (weights[k] == 0) continue;
            add_weighted_row(sums, pixels + (std::size_t{rows_.first[y]} + k) * n, n,
                             weights[k]);
        }
        std::int16_t* __restrict between = between_.data();
        for (std::size_t x = 0; x < n; ++x) {
            between[x] = static_cast<std::int16_t>(sums[x] >> (weight_bits - between_bits));
        }
    }

    void horizontal(std::uint8_t* out) const {
        weigh_columns(between_.data(), columns_.first.data(), column_pairs_.data(), target_.width,
                      (columns_.count + 1) / 2, out);
    }

    Size target_;
    Taps columns_;
    std::vector<std::int32_t> column_pairs_;
    Taps rows_;
    std::vector<std::int32_t> sums_;
    std::vector<std::int16_t> between_;
};

bool scalable(const std::uint8_t* pixels, Size source, Size target) {
    constexpr auto limit = static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4);
    return pixels && source.width != 0 && source.height != 0 && target.width != 0 && target.height != 0 &&
           source.width <= limit && target.width <= limit;
}

}  // namespace

Bytes scale_rgba(const std::uint8_t* pixels, Size source, Size target) {
    if (!scalable(pixels, source, target)) return {};
    Bytes out(static_cast<std::size_t>(target.width) * target.height * 4);
    TriangleScaler scaler(source, target);
    for (std::uint32_t y = 0; y < target.height; ++y) scaler.row(pixels, y, out.data() + std::size_t{y} * target.width * 4);
    return out;
}

namespace {

// libjpeg reports fatal errors through error_exit, which must not return.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// Output straight into a growable byte vector.
struct VectorDestination {
    jpeg_destination_mgr manager;
    Bytes* out;
};

constexpr std::size_t jpeg_chunk = 64 * 1024;

void destination_init(j_compress_ptr info) {
    auto* dest = reinterpret_cast<VectorDestination*>(info->dest);
    dest->out->resize(std::max(dest->out->capacity(), jpeg_chunk));
    dest->manager.next_output_byte = dest->out->data();
    dest->manager.free_in_buffer = dest->out->size();
}

boolean destination_grow(j_compress_ptr info) {
    auto* dest = reinterpret_cast<VectorDestination*>(info->dest);
    const std::size_t used = dest->out->size();
    dest->out->resize(used * 2);
    dest->manager.next_output_byte = dest->out->data() + used;
    dest->manager.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

void destination_term(j_compress_ptr info) {
    auto* dest = reinterpret_cast<VectorDestination*>(info->dest);
    dest->out->resize(dest->out->size() - dest->manager.free_in_buffer);
}

constexpr std::uint32_t jpeg_max_side = 65500;

// Gives the pixels of row `y` (RGBA, width * 4 bytes), called once per row from top to bottom.
using RowSource = std::function<const std::uint8_t*(std::uint32_t y)>;

// Runs the whole compression; false when libjpeg reported an error. Kept apart from the caller so
// that the longjmp target's frame holds no C++ objects.
bool compress_jpeg(Size size, int quality, PixelOrder order, const RowSource& rows, Bytes* out) {
    jpeg_compress_struct info{};
    JpegError error{};
    VectorDestination destination{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    destination.manager.init_destination = destination_init;
    destination.manager.empty_output_buffer = destination_grow;
    destination.manager.term_destination = destination_term;
    destination.out = out;
    info.dest = &destination.manager;

    info.image_width = size.width;
    info.image_height = size.height;
    info.input_components = 4;
    // libjpeg-turbo reads either order itself: no conversion pass before it.
    info.in_color_space = order == PixelOrder::bgra ? JCS_EXT_BGRX : JCS_EXT_RGBX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rows(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

bool encodable(Size size) {
    return size.width != 0 && size.height != 0 && size.width <= jpeg_max_side && size.height <= jpeg_max_side;
}

std::optional<Bytes> compress_jpeg(Size size, int quality, PixelOrder order, const RowSource& rows) {
    Bytes out;
    const std::size_t area = static_cast<std::size_t>(size.width) * size.height;
    if (area >= 4) out.reserve(area / 4);
    if (!compress_jpeg(size, quality, order, rows, &out)) return std::nullopt;
    return out;
}

}  // namespace

std::optional<Bytes> encode_jpeg(const std::uint8_t* pixels, Size size, int quality, PixelOrder order) {
    if (!pixels || !encodable(size)) return std::nullopt;
    const std::size_t pitch = static_cast<std::size_t>(size.width) * 4;
    return compress_jpeg(size, quality, order, [&](std::uint32_t y) { return pixels + y * pitch; });
}

std::optional<Bytes> encode_scaled_jpeg(const std::uint8_t* pixels, Size source, Size target, int quality,
                                        PixelOrder order) {
    if (!scalable(pixels, source, target) || !encodable(target)) return std::nullopt;
    // Each scaled row goes straight to the encoder: no scaled picture is ever stored.
    TriangleScaler scaler(source, target);
    Bytes row(std::size_t{target.width} * 4);
    return compress_jpeg(target, quality, order, [&](std::uint32_t y) {
        scaler.row(pixels, y, row.data());
        return row.data();
    });
}

std::optional<Bytes> encode_png(const std::uint8_t* pixels, Size size) {
    if (!pixels || size.width == 0 || size.height == 0) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = size.width;
    image.height = size.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t length = 0;
    if (!png_image_write_to_memory(&image, nullptr, &length, 0, pixels, 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    Bytes out(length);
    if (!png_image_write_to_memory(&image, out.data(), &length, 0, pixels, 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_encoded_len(size, variant), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, variant);
    text.resize(text.size() - 1);  // the encoder's terminating NUL
    return text;
}

}  // namespace capture
