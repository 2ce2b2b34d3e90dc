#pragma once
// The mouse pointer as the user sees it, for drawing into captured pictures: the server leaves it
// out of every grab.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <X11/Xlib.h>

#include "capture/capture_platform.h"

namespace capture::x11 {

struct CursorImage {
    int x = 0;  // top-left corner on the root window (pointer position minus hot spot)
    int y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> argb;  // premultiplied alpha, row by row
};

// The current pointer picture and place (XFixes); nullopt when the server cannot tell.
std::optional<CursorImage> read_cursor(Display* display);

// Blends the pointer over the picture's pixels, whose top-left one lies at (origin_x, origin_y) on
// the root window; the parts outside the picture are left out.
void draw_cursor(const CursorImage& cursor, const MappedFrame& picture, int origin_x, int origin_y);

}  // namespace capture::x11
