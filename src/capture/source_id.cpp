/*
 * Translates between ids such as "window:42" and a source kind with its handle. parse_source_id()
 * reads back what make_source_id() writes; an id starting with "screen:" has to go through
 * to_internal_id() first, as the parser knows only "window" and "monitor".
 */
#include "capture/source_id.h"

#include <charconv>
#include <system_error>

namespace capture {

namespace {

// Unsigned decimal with an optional leading '+'; nothing else is accepted.
base::Result<std::uint64_t> parse_handle(std::string_view text) {
    // "+42" gives 42, while "+" alone counts as empty and "++1" fails on its second sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return base::fail("cannot parse integer from empty string");
    for (char c : text) {
        if (c < '0' || c > '9') return base::fail("invalid digit found in string");
    }
    std::uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only digits get this far, so the one possible failure is overflow, from 18446744073709551616
    // upwards.
    if (result.ec != std::errc()) return base::fail("number too large to fit in target type");
    return value;
}

}  // namespace

base::Result<ParsedSource> parse_source_id(std::string_view id) {
    const auto colon = id.find(':');
    if (colon == std::string_view::npos) return base::fail("bad_id:" + std::string(id));
    const std::string_view kind = id.substr(0, colon);
    // The handle is checked before the kind, so "foo:x" reports bad_handle, not bad_kind.
    auto handle = parse_handle(id.substr(colon + 1));
    if (!handle) return base::fail("bad_handle:" + std::string(id) + ":" + handle.error());
    const std::uint64_t value = handle.value();
    if (kind == "window") return ParsedSource{SourceKind::window, value};
    if (kind == "monitor") return ParsedSource{SourceKind::monitor, value};
    return base::fail("bad_kind:" + std::string(kind));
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
