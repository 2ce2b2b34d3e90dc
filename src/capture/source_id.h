#pragma once
// Source ids name a capture source everywhere in the program: "monitor:<handle>" (host-internal),
// "screen:<handle>" (the same monitor as the page sees it) and "window:<handle>", handles in decimal.
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/capture_platform.h"

namespace capture {

struct ParsedSource {
    SourceKind kind;
    std::uint64_t handle;
};

// Parses the internal form. Errors: "bad_id:<id>" (no colon), "bad_handle:<id>:<reason>" (the number
// is checked first), "bad_kind:<kind>".
base::Result<ParsedSource> parse_source_id(std::string_view id);

// Turns a leading "screen:" into "monitor:"; any other text is returned unchanged.
std::string to_internal_id(std::string_view id);

// "monitor:<handle>" / "window:<handle>".
std::string make_source_id(SourceKind kind, std::uint64_t handle);

}  // namespace capture
