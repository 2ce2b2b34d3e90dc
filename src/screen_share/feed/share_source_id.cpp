/*
 * Splits a source id at its first colon and turns the halves into a capture kind and a 64-bit
 * handle, passing number errors through unchanged.
 */
#include "screen_share/feed/share_source_id.h"

#include <limits>

namespace screen_share {

base::Result<std::uint64_t> parse_u64(std::string_view text) {
    // Just one sign is dropped: "+" alone then counts as empty, and "++5" fails as an invalid
    // digit.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return base::fail("cannot parse integer from empty string");
    std::uint64_t value = 0;
    bool overflow = false;
    for (const char c : text) {
        if (c < '0' || c > '9') return base::fail("invalid digit found in string");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value never wraps: after 1844674407370955161 a 5 still
        // fits, a 6 does not. The scan goes on because a later non-digit outranks overflow.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        else value = value * 10 + digit;
    }
    if (overflow) return base::fail("number too large to fit in target type");
    return value;
}

base::Result<ShareSource> parse_share_source_id(std::string_view id) {
    const auto colon = id.find(':');
    if (colon == std::string_view::npos) return base::fail("bad_source_id");
    const std::string_view kind = id.substr(0, colon);
    // A second colon stays in this text, so "window:1:2" fails as an invalid digit.
    auto number = parse_u64(id.substr(colon + 1));
    if (!number) return base::fail(number.error());
    const std::uint64_t handle = number.value();
    if (kind == "screen" || kind == "monitor") return ShareSource{capture::SourceKind::monitor, handle};
    if (kind == "window") return ShareSource{capture::SourceKind::window, handle};
    return base::fail("bad_kind");
}

}  // namespace screen_share
