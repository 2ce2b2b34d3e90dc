/*
 * Keeps one XImage that grab() fills and frame() describes. With shared memory the server writes
 * into a segment that is reused while the size stays the same; without it each grab replaces the
 * image with a new one from XGetImage. If the segment cannot be set up, the object changes over to
 * XGetImage and stays there. Protocol errors arrive through the Connection's recorded error, which
 * is cleared before a picture is requested so that an older one is not blamed on it. frame() needs
 * a preceding grab() that returned 0.
 */
#include "capture/platform/x11/x11_shm_image.h"

#include <bit>
#include <cstring>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xutil.h>

#include "capture/log.h"

namespace capture::x11 {

ShmImage::ShmImage(Connection& connection, Visual* visual, int depth, bool shared_memory)
    : connection_(connection), visual_(visual), depth_(depth), shared_memory_(shared_memory) {
    // -1 is what shmat returns on failure and serves here as the mark for "not mapped", which
    // release() tests before it calls shmdt.
    segment_.shmid = -1;
    segment_.shmaddr = reinterpret_cast<char*>(-1);
}

ShmImage::~ShmImage() { release(); }

// Undoes either kind of image and may be called when there is nothing to undo, since each part is
// reset once it is freed.
void ShmImage::release() {
    Display* display = connection_.display();
    if (image_ && !image_is_shared_) {
        // An XGetImage picture owns its pixels on the heap, so this frees them too.
        XDestroyImage(image_);
        image_ = nullptr;
    }
    if (image_) {
        // The detach is a request to the server and cannot be sent over a lost connection.
        if (!connection_.broken()) XShmDetach(display, &segment_);
        image_->data = nullptr;  // the segment is not Xlib's to free
        XDestroyImage(image_);
        image_ = nullptr;
        image_is_shared_ = false;
        // Waits until the server has handled the detach and discards any error from it.
        connection_.sync_and_take_error();
    }
    // Also reached without an image: when the server refuses the attach, allocate() drops the
    // image but leaves the segment mapped until the next release().
    if (segment_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment_.shmaddr);
    segment_.shmaddr = reinterpret_cast<char*>(-1);
    segment_.shmid = -1;
}

// On failure image_ is null and failure_ says why, so the next grab with shared memory would
// allocate again.
bool ShmImage::allocate(std::uint32_t width, std::uint32_t height) {
    release();
    Display* display = connection_.display();
    if (!XShmQueryExtension(display)) {
        failure_ = "the MIT-SHM extension is not available";
        return false;
    }
    image_ = XShmCreateImage(display, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &segment_, width,
                             height);
    if (!image_) {
        failure_ = "cannot create a shared-memory image";
        return false;
    }
    if (image_->bits_per_pixel != 32) {
        failure_ = "unsupported pixel format (" + std::to_string(image_->bits_per_pixel) + " bits per pixel)";
        XDestroyImage(image_);
        image_ = nullptr;
        return false;
    }
    // Uses the row length Xlib chose, padding included: 1920 pixels at 7680 bytes per row and 1080
    // rows need 8294400 bytes.
    const std::size_t size = static_cast<std::size_t>(image_->bytes_per_line) * height;
    segment_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment_.shmid < 0) {
        failure_ = std::string("shmget failed: ") + std::strerror(errno);
        XDestroyImage(image_);
        image_ = nullptr;
        return false;
    }
    segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    segment_.readOnly = False;
    // XShmAttach only queues the request; a refusal comes back later as an X error, hence the
    // sync. The address is tested first so that a failed shmat is never offered to the server.
    const bool attached = segment_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &segment_) &&
                          connection_.sync_and_take_error() == 0;
    // Marked for removal now: it goes away with the last detach, even if this process dies.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (!attached) {
        failure_ = "cannot attach the shared-memory segment";
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
        return false;
    }
    image_is_shared_ = true;
    return true;
}

int ShmImage::get_image(Drawable drawable, int x, int y, std::uint32_t width, std::uint32_t height) {
    release();
    connection_.take_error();
    image_ = XGetImage(connection_.display(), drawable, x, y, width, height, AllPlanes, ZPixmap);
    // XGetImage has waited for its reply, so its error is already recorded and no sync is needed.
    const int code = connection_.take_error();
    if (!image_) return code != 0 ? code : BadImplementation;
    if (image_->bits_per_pixel != 32) {
        failure_ = "unsupported pixel format (" + std::to_string(image_->bits_per_pixel) + " bits per pixel)";
        return -1;
    }
    return 0;
}

int ShmImage::grab(Drawable drawable, int x, int y, std::uint32_t width, std::uint32_t height) {
    if (!shared_memory_) return get_image(drawable, x, y, width, height);
    if (!image_ || static_cast<std::uint32_t>(image_->width) != width ||
        static_cast<std::uint32_t>(image_->height) != height) {
        if (!allocate(width, height)) {
            // The pixel format belongs to the visual, so XGetImage would not help. The test relies
            // on how allocate() words failure_; keep the two in step.
            if (failure_.rfind("unsupported", 0) == 0) return -1;
            ZLOG(info, kLog) << failure_ << "; reading pixels without shared memory";
            // Later grabs go straight to XGetImage without trying, or logging, this again.
            shared_memory_ = false;
            return get_image(drawable, x, y, width, height);
        }
    }
    connection_.take_error();
    if (!XShmGetImage(connection_.display(), drawable, image_, x, y, AllPlanes)) {
        const int code = connection_.take_error();
        return code != 0 ? code : BadImplementation;
    }
    return connection_.take_error();
}

namespace {

// The usual layout: B, G, R, pad in memory.
bool is_bgrx(unsigned long red_mask, unsigned long green_mask, unsigned long blue_mask) {
    // The masks describe the pixel as a number; only with the low byte first does 0x00112233 lie
    // in memory as 33 22 11 00, that is B, G, R, pad.
    static_assert(std::endian::native == std::endian::little);
    return red_mask == 0xFF0000 && green_mask == 0xFF00 && blue_mask == 0xFF;
}

// Converts 32-bit pixels with 8-bit channels at the given masks to RGBA in place, alpha 255.
void pixels_to_rgba(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t row_pitch,
                    unsigned long red_mask, unsigned long green_mask, unsigned long blue_mask) {
    // The shift is the position of the mask's lowest set bit: 0xFF00 gives 8.
    const int red_shift = std::countr_zero(red_mask);
    const int green_shift = std::countr_zero(green_mask);
    const int blue_shift = std::countr_zero(blue_mask);
    for (std::uint32_t row = 0; row < height; ++row) {
        auto* line = pixels + row * row_pitch;
        for (std::uint32_t column = 0; column < width; ++column) {
            std::uint32_t p;
            std::memcpy(&p, line + column * 4, 4);
            const std::uint32_t r = (p >> red_shift) & 0xFF;
            const std::uint32_t g = (p >> green_shift) & 0xFF;
            const std::uint32_t b = (p >> blue_shift) & 0xFF;
            // With red mask 0xFF and blue mask 0xFF0000, the pixel 0x00332211 becomes 0xFF332211,
            // stored as 11 22 33 FF.
            const std::uint32_t rgba = r | (g << 8) | (b << 16) | 0xFF000000u;
            std::memcpy(line + column * 4, &rgba, 4);
        }
    }
}

}  // namespace

// Call it once per grab: for a layout other than BGRX it rewrites the pixels, and a second call
// would apply the visual's masks to data that is already RGBA.
MappedFrame ShmImage::frame() {
    auto* pixels = reinterpret_cast<std::uint8_t*>(image_->data);
    const auto width = static_cast<std::uint32_t>(image_->width);
    const auto height = static_cast<std::uint32_t>(image_->height);
    const auto pitch = static_cast<std::size_t>(image_->bytes_per_line);
    // Every consumer reads BGRA itself (the JPEG and H.264 colour conversions), so the usual
    // layout costs no pass over the picture.
    if (is_bgrx(visual_->red_mask, visual_->green_mask, visual_->blue_mask)) {
        return MappedFrame{pixels, width, height, pitch, PixelOrder::bgra};
    }
    pixels_to_rgba(pixels, width, height, pitch, visual_->red_mask, visual_->green_mask, visual_->blue_mask);
    return MappedFrame{pixels, width, height, pitch, PixelOrder::rgba};
}


}  // namespace capture::x11
