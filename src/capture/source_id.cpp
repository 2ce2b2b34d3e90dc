#include "capture/source_id.h"

#include <charconv>
#include <system_error>

namespace capture {

namespace {

// Unsigned decimal with an optional leading '+'; nothing else is accepted.
std::variant<std::uint64_t, std::string> parse_handle(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::string("cannot parse integer from empty string");
    for (char c : text) {
        if (c < '0' || c > '9') return std::string("invalid digit found in string");
    }
    std::uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc()) return std::string("number too large to fit in target type");
    return value;
}

}  // namespace

std::variant<ParsedSource, std::string> parse_source_id(std::string_view id) {
    const auto colon = id.find(':');
    if (colon == std::string_view::npos) return "bad_id:" + std::string(id);
    const std::string_view kind = id.substr(0, colon);
    auto handle = parse_handle(id.substr(colon + 1));
    if (auto* error = std::get_if<std::string>(&handle)) return "bad_handle:" + std::string(id) + ":" + *error;
    const std::uint64_t value = std::get<std::uint64_t>(handle);
    if (kind == "window") return ParsedSource{SourceKind::window, value};
    if (kind == "monitor") return ParsedSource{SourceKind::monitor, value};
    return "bad_kind:" + std::string(kind);
}

std::string to_internal_id(std::string_view id) {
    constexpr std::string_view screen = "screen:";
    if (id.size() >= screen.size() && id.substr(0, screen.size()) == screen) {
        return "monitor:" + std::string(id.substr(screen.size()));
    }
    return std::string(id);
}

std::string make_source_id(SourceKind kind, std::uint64_t handle) {
    return (kind == SourceKind::monitor ? "monitor:" : "window:") + std::to_string(handle);
}

}  // namespace capture
