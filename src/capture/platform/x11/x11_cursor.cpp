#include "capture/platform/x11/x11_cursor.h"

#include <algorithm>

#include <X11/extensions/Xfixes.h>

namespace capture::x11 {

std::optional<CursorImage> read_cursor(Display* display) {
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image) return std::nullopt;
    CursorImage cursor{image->x - image->xhot, image->y - image->yhot, image->width, image->height, {}};
    // Xlib hands the 32-bit ARGB values over in longs.
    cursor.argb.resize(std::size_t{cursor.width} * cursor.height);
    for (std::size_t i = 0; i < cursor.argb.size(); ++i) cursor.argb[i] = static_cast<std::uint32_t>(image->pixels[i]);
    XFree(image);
    return cursor;
}

void draw_cursor(const CursorImage& cursor, const MappedFrame& picture, int origin_x, int origin_y) {
    const long left = cursor.x - origin_x;
    const long top = cursor.y - origin_y;
    const long x0 = std::max(0L, left), y0 = std::max(0L, top);
    const long x1 = std::min<long>(picture.width, left + cursor.width);
    const long y1 = std::min<long>(picture.height, top + cursor.height);
    // Byte positions of red and blue in the picture; green is always second.
    const int red = picture.order == PixelOrder::rgba ? 0 : 2;
    const int blue = 2 - red;
    // The pixels are the grab's own buffer, ours to draw into until the next grab.
    auto* pixels = const_cast<std::uint8_t*>(picture.pixels);
    for (long y = y0; y < y1; ++y) {
        const std::uint32_t* source = &cursor.argb[static_cast<std::size_t>(y - top) * cursor.width];
        std::uint8_t* line = pixels + static_cast<std::size_t>(y) * picture.row_pitch;
        for (long x = x0; x < x1; ++x) {
            const std::uint32_t p = source[x - left];
            const std::uint32_t alpha = p >> 24;
            if (alpha == 0) continue;
            std::uint8_t* out = line + x * 4;
            const std::uint32_t keep = 255 - alpha;
            // Premultiplied: the cursor's colour plus what shows through.
            out[red] = static_cast<std::uint8_t>(((p >> 16) & 0xFF) + (out[red] * keep + 127) / 255);
            out[1] = static_cast<std::uint8_t>(((p >> 8) & 0xFF) + (out[1] * keep + 127) / 255);
            out[blue] = static_cast<std::uint8_t>((p & 0xFF) + (out[blue] * keep + 127) / 255);
        }
    }
}

}  // namespace capture::x11
