#pragma once
// What the page's source picker lists and previews.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_platform.h"

namespace capture {

struct SourceRecord {
    std::string id;           // "screen:<handle>" or "window:<handle>"
    std::string name;
    std::string source_type;  // "screen" or "window"
};

// Monitors, then the windows a user would want to share: visible, of another process, not tool
// windows, with a title that is not blank, at least 100 x 100 pixels.
std::vector<SourceRecord> list_sources(CapturePlatform& platform, std::uint32_t own_pid);

// True when the title is valid UTF-8 and holds something besides Unicode white space.
bool is_presentable_title(std::string_view title);

// Thumbnails are this wide.
inline constexpr std::uint32_t thumbnail_width = 240;

// "data:image/png;base64,..." of a 240-wide preview of the source (any id form), or "" when no
// picture could be made. Blocks for up to about 1.5 s.
std::string make_thumbnail(CapturePlatform& platform, std::string_view source_id);

}  // namespace capture
