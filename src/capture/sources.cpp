/*
 * Builds the list of shareable sources and turns a single captured picture into a small PNG data
 * URL. Window titles pass through a strict UTF-8 decoder before a window is listed, while monitor
 * names are taken as they come. The preview path runs from one-shot capture through scaling and
 * PNG encoding to base64, and a failure at a checked step ends it with an empty string. Nothing is
 * kept between calls.
 */
#include "capture/sources.h"

#include "capture/capture_session.h"
#include "capture/image_codec.h"
#include "capture/source_id.h"

namespace capture {

namespace {

constexpr std::uint32_t min_window_side = 100;

// Decodes one UTF-8 code point at `i`; -1 on malformed input.
long next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length; 0 marks a byte that cannot start a sequence,
    // such as a stray continuation byte.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return -1;
    // The mask keeps the payload bits: for E3 80 80 it is 0x0F, which leaves 3, and two rounds of
    // six bits make 0x3000.
    long cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next >> 6) != 0x2) return -1;
        cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms are refused: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    static constexpr long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    // The index moves only on success, so a caller has to stop at -1 or it would read the same
    // byte again.
    i += static_cast<std::size_t>(length);
    return cp;
}

// Unicode White_Space.
bool is_white_space(long cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

bool is_presentable_title(std::string_view title) {
    bool has_content = false;
    for (std::size_t i = 0; i < title.size();) {
        const long cp = next_code_point(title, i);
        if (cp < 0) return false;
        has_content = has_content || !is_white_space(cp);
    }
    return has_content;
}

std::vector<SourceRecord> list_sources(CapturePlatform& platform, std::uint32_t own_pid) {
    std::vector<SourceRecord> records;
    for (const auto& monitor : platform.monitors()) {
        std::string name = monitor.name.empty() ? "Monitor " + std::to_string(monitor.handle) : monitor.name;
        records.push_back({"screen:" + std::to_string(monitor.handle), std::move(name), "screen"});
    }
    for (const auto& window : platform.windows()) {
        if (!window.visible) continue;
        // The host's own windows (main, overlay) are never offered.
        if (window.pid == own_pid) continue;
        if (window.tool_window) continue;
        if (!is_presentable_title(window.title)) continue;
        if (window.width < min_window_side || window.height < min_window_side) continue;
        records.push_back({make_source_id(SourceKind::window, window.handle), window.title, "window"});
    }
    return records;
}

std::string make_thumbnail(CapturePlatform& platform, std::string_view source_id) {
    auto captured = capture_one_frame(platform, to_internal_id(source_id));
    if (!captured) return "";
    const CapturedFrame* frame = &captured.value();
    // The scaler gets a bare pointer, so a short buffer must be turned away here. Widening the
    // width first keeps the product out of 32-bit arithmetic.
    if (frame->pixels.size() < std::size_t{frame->width} * frame->height * 4) return "";
    const Size size{frame->width, frame->height};
    const Bytes scaled = scale_rgba(frame->pixels.data(), size, size_for_width(size, thumbnail_width));
    if (scaled.empty()) return "";
    auto png = encode_png(scaled.data(), size_for_width(size, thumbnail_width));
    if (!png) return "";
    return "data:image/png;base64," + base64(*png);
}

}  // namespace capture
