#include "capture/image_codec.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <limits>

#include <jpeglib.h>
#include <png.h>
#include <sodium.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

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

Bytes scale_rgba(const std::uint8_t* pixels, Size source, Size target) {
    if (!pixels || source.width == 0 || source.height == 0 || target.width == 0 || target.height == 0 ||
        source.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4) ||
        target.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4)) {
        return {};
    }
    Bytes out(static_cast<std::size_t>(target.width) * target.height * 4);
    const int ok = stbir_resize_uint8_generic(
        pixels, static_cast<int>(source.width), static_cast<int>(source.height), static_cast<int>(source.width * 4),
        out.data(), static_cast<int>(target.width), static_cast<int>(target.height),
        static_cast<int>(target.width * 4), 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
        STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok) return {};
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

}  // namespace

namespace {

// Runs the whole compression; false when libjpeg reported an error. Kept apart from the caller so
// that the longjmp target's frame holds no C++ objects.
bool compress_jpeg(const std::uint8_t* pixels, Size size, int quality, Bytes* out) {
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
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t pitch = static_cast<std::size_t>(size.width) * 4;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + info.next_scanline * pitch);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

std::optional<Bytes> encode_jpeg(const std::uint8_t* pixels, Size size, int quality) {
    if (!pixels || size.width == 0 || size.height == 0 || size.width > jpeg_max_side || size.height > jpeg_max_side) {
        return std::nullopt;
    }
    Bytes out;
    const std::size_t area = static_cast<std::size_t>(size.width) * size.height;
    if (area >= 4) out.reserve(area / 4);
    if (!compress_jpeg(pixels, size, quality, &out)) return std::nullopt;
    return out;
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
