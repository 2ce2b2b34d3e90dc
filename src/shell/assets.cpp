/*
 * Finds an embedded file by path, unpacks it and names its content type. A lookup walks a
 * caller-supplied table, decoding streams the match through Brotli into a string, and the type
 * comes from the path's ending alone. Nothing is kept between calls, so each load decodes afresh.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

namespace shell {

// Paths match exactly, case included; with duplicates the first entry wins. The result points into
// `entries`.
const Asset* AssetTable::find(std::string_view path) const {
    for (std::size_t i = 0; i < count; ++i) {
        if (entries[i].path == path) return &entries[i];
    }
    return nullptr;
}

std::optional<std::string> load_asset(const AssetTable& table, std::string_view path) {
    const Asset* asset = table.find(path);
    if (!asset) return std::nullopt;
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::size_t available_in = asset->compressed_size;
    const std::uint8_t* next_in = asset->compressed;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The table stores no unpacked size, so output is drained in 64 KiB rounds: 150 KiB arrives as
    // 64, 64 and 22.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buffer[64 * 1024];
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // All input was handed over at once, so a request for more input means truncated data; the
    // partial output is dropped.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

std::string_view mime_type_for(std::string_view path) {
    struct Entry {
        std::string_view extension;
        std::string_view mime;
    };
    static constexpr Entry kTypes[] = {
        {".html", "text/html"},       {".js", "text/javascript"},  {".mjs", "text/javascript"},
        {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},        {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},      {".ico", "image/x-icon"},    {".woff2", "font/woff2"},
        {".woff", "font/woff"},       {".ttf", "font/ttf"},        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},        {".wav", "audio/wav"},       {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    };
    for (const auto& entry : kTypes) {
        // The length test keeps the subtraction below from wrapping. Case counts: "A.PNG" falls
        // through to the default.
        if (path.size() >= entry.extension.size() &&
            path.substr(path.size() - entry.extension.size()) == entry.extension) {
            return entry.mime;
        }
    }
    return "application/octet-stream";
}

}  // namespace shell
