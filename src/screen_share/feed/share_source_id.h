#pragma once
// The share feed's reading of a source id: "<kind>:<decimal handle>", kind "screen", "monitor" or
// "window". Checked in the order colon, number, kind.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "capture/capture_platform.h"

namespace screen_share {

struct ShareSource {
    capture::SourceKind kind;
    std::uint64_t handle;
};

// Errors: "bad_source_id" (no colon), the integer parser's text, "bad_kind".
base::Result<ShareSource> parse_share_source_id(std::string_view id);

// Unsigned 64-bit decimal with an optional leading '+'. Errors: "cannot parse integer from empty
// string", "invalid digit found in string", "number too large to fit in target type".
base::Result<std::uint64_t> parse_u64(std::string_view text);

}  // namespace screen_share
