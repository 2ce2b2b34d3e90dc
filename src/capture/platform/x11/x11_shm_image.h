#pragma once
// Grabs a rectangle of a drawable into shared memory (MIT-SHM: one copy, done by the server; a plain
// GetImage is ~25x slower at 1920x1080). The usual B, G, R, pad layout is handed on as it is; any
// other is converted in place to RGBA. Where the server cannot reach our memory (a remote display),
// it falls back to GetImage.
#include <cstdint>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include "capture/capture_platform.h"
#include "capture/platform/x11/x11_connection.h"

namespace capture::x11 {

class ShmImage {
public:
    // `visual` and `depth` of the drawables that will be grabbed. `shared_memory` false always uses
    // GetImage.
    ShmImage(Connection& connection, Visual* visual, int depth, bool shared_memory = true);
    ~ShmImage();
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    // Copies width x height pixels at (x, y) of `drawable`. Returns the X error code (0 = success);
    // -1 when shared memory or the pixel format cannot be used.
    int grab(Drawable drawable, int x, int y, std::uint32_t width, std::uint32_t height);

    // The last grab: BGRA as the server wrote it, or RGBA (alpha 255) converted in place when the
    // visual has another layout. Valid until the next grab.
    MappedFrame frame();

    // Text for grab()'s -1.
    const std::string& failure() const { return failure_; }

private:
    bool allocate(std::uint32_t width, std::uint32_t height);
    int get_image(Drawable drawable, int x, int y, std::uint32_t width, std::uint32_t height);
    void release();

    Connection& connection_;
    Visual* visual_;
    int depth_;
    XShmSegmentInfo segment_{};
    XImage* image_ = nullptr;
    bool shared_memory_;
    bool image_is_shared_ = false;  // image_ lives in the segment rather than Xlib's heap
    std::string failure_;
};

}  // namespace capture::x11
