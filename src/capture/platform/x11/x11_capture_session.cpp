// A change-driven capture of one monitor or window. Windows are redirected with XComposite
// (automatic mode: the server still paints them on screen) so that their pixels are readable even
// when covered; monitors are read from the root window. XDamage tells when the content changed:
// nothing is grabbed or delivered while the source stays the same.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include "capture/log.h"
#include "capture/platform/x11/x11_cursor.h"
#include "capture/platform/x11/x11_platform.h"
#include "capture/platform/x11/x11_shm_image.h"

namespace capture::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Changes are picked up at most this often, like a 60 Hz display's refresh; bursts of damage in
// between are merged into one frame.
constexpr auto frame_interval = std::chrono::microseconds(16'667);

// Redirecting a window gives it a fresh backing pixmap that starts as a copy of the screen, where
// covered parts show whatever lies on top; the server then asks the client to repaint. The first
// grab waits a little for that repaint.
constexpr auto repaint_grace = std::chrono::milliseconds(50);

// The server reports cursor changes but not pointer moves: the pointer is looked at this often
// (the stream's pace).
constexpr auto pointer_interval = std::chrono::milliseconds(33);
// Pointer pictures are at most this far from the pointer's position.
constexpr int pointer_reach = 64;

class EventFd {
public:
    EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventFd() {
        if (fd_ >= 0) close(fd_);
    }
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;
    int fd() const { return fd_; }
    void signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(fd_, &one, sizeof one);
    }

private:
    int fd_;
};

struct Rect {
    int x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};

// Everything the capture thread owns; created and destroyed on that thread.
class CaptureLoop {
public:
    CaptureLoop(SourceKind kind, std::uint64_t handle, FrameCallback on_frame, int stop_fd)
        : kind_(kind), handle_(handle), on_frame_(std::move(on_frame)), stop_fd_(stop_fd) {}

    ~CaptureLoop() {
        if (!connection_.display()) return;
        Display* display = connection_.display();
        image_.reset();
        if (pixmap_) XFreePixmap(display, pixmap_);
        if (region_) XFixesDestroyRegion(display, region_);
        if (damage_) XDamageDestroy(display, damage_);
        if (redirected_) XCompositeUnredirectWindow(display, static_cast<Window>(handle_), CompositeRedirectAutomatic);
        connection_.sync_and_take_error();
    }

    // "" when the source is ready to be captured, else why not.
    std::string prepare() {
        if (!connection_.ok()) return "cannot open the X display";
        Display* display = connection_.display();
        int error_base = 0;
        if (!XDamageQueryExtension(display, &damage_event_, &error_base)) return "the DAMAGE extension is not available";
        if (!XFixesQueryExtension(display, &fixes_event_, &error_base)) return "the XFIXES extension is not available";
        XFixesSelectCursorInput(display, connection_.root(), XFixesDisplayCursorNotifyMask);
        return kind_ == SourceKind::window ? prepare_window() : prepare_monitor();
    }

    // After a successful prepare(): the size of the pictures it will take.
    Size picture_size() const { return picture_size_; }

    void run() {
        pollfd fds[2] = {{ConnectionNumber(connection_.display()), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        next_grab_ = Clock::now() + (kind_ == SourceKind::window ? repaint_grace : Clock::duration::zero());
        for (;;) {
            // Drain what Xlib already queued: a grab's round trip can pull events off the socket, and
            // poll() alone would then wait for the next change.
            // A bounded batch, so that a flood of events cannot keep the stop request unseen.
            for (int batch = 0; batch < 256 && !connection_.broken() && XPending(connection_.display()) > 0; ++batch) {
                XEvent event;
                XNextEvent(connection_.display(), &event);
                if (!handle_event(event)) return;
            }
            if (connection_.broken()) {
                ZLOG(warn, kLog) << "X connection lost";
                return;
            }
            // Poll even when a grab is due, so that a stop request is seen between two frames of a
            // source that never stops changing.
            int timeout_ms = -1;
            bool grab_now = false;
            const auto now = Clock::now();
            if (dirty_ && mapped_) {
                grab_now = now >= next_grab_;
                timeout_ms = grab_now ? 0
                                      : static_cast<int>(
                                            std::chrono::ceil<std::chrono::milliseconds>(next_grab_ - now).count());
            }
            if (mapped_ && !grab_now) {
                const auto until_pointer = std::chrono::ceil<std::chrono::milliseconds>(next_pointer_check_ - now);
                const int pointer_ms = static_cast<int>(std::max<std::int64_t>(0, until_pointer.count()));
                timeout_ms = timeout_ms < 0 ? pointer_ms : std::min(timeout_ms, pointer_ms);
            }
            if (XQLength(connection_.display()) > 0) timeout_ms = 0;
            if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) return;
            if (Clock::now() >= next_pointer_check_) {
                next_pointer_check_ = Clock::now() + pointer_interval;
                check_pointer();
            }
            if (grab_now) {
                dirty_ = false;
                next_grab_ = now + frame_interval;
                if (!deliver()) return;
            }
        }
    }

private:
    std::string prepare_window() {
        Display* display = connection_.display();
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XCompositeQueryExtension(display, &event_base, &error_base) ||
            !XCompositeQueryVersion(display, &major, &minor) || (major == 0 && minor < 2)) {
            return "the Composite extension (0.2 or later) is not available";
        }
        const auto window = static_cast<Window>(handle_);
        XWindowAttributes attributes{};
        if (handle_ == 0 || handle_ > 0xFFFFFFFFu || !XGetWindowAttributes(display, window, &attributes)) {
            const int code = connection_.take_error();
            return "invalid window handle " + std::to_string(handle_) +
                   (code ? " (" + connection_.error_text(code) + ")" : std::string());
        }
        if (attributes.c_class == InputOnly) return "window " + std::to_string(handle_) + " has no content";
        XSelectInput(display, window, StructureNotifyMask);
        XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
        redirected_ = true;
        damage_ = XDamageCreate(display, window, XDamageReportNonEmpty);
        if (const int code = connection_.sync_and_take_error()) {
            return "cannot watch window " + std::to_string(handle_) + " (" + connection_.error_text(code) + ")";
        }
        image_.emplace(connection_, attributes.visual, attributes.depth);
        mapped_ = attributes.map_state == IsViewable;
        border_ = attributes.border_width;
        // The window's pixmap includes its border.
        picture_size_ = Size{static_cast<std::uint32_t>(attributes.width + 2 * border_),
                             static_cast<std::uint32_t>(attributes.height + 2 * border_)};
        return {};
    }

    std::string prepare_monitor() {
        Display* display = connection_.display();
        if (!refresh_monitor()) return "monitor " + std::to_string(handle_) + " does not exist";
        XSelectInput(display, connection_.root(), StructureNotifyMask);
        damage_ = XDamageCreate(display, connection_.root(), XDamageReportNonEmpty);
        region_ = XFixesCreateRegion(display, nullptr, 0);
        if (const int code = connection_.sync_and_take_error()) {
            return "cannot watch the screen (" + connection_.error_text(code) + ")";
        }
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, connection_.root(), &attributes);
        image_.emplace(connection_, attributes.visual, attributes.depth);
        mapped_ = true;
        picture_size_ = Size{monitor_.width, monitor_.height};
        return {};
    }

    // Re-reads the monitor's rectangle, clipped to the screen; false when it is gone or empty.
    bool refresh_monitor() {
        for (const auto& monitor : list_monitors(connection_)) {
            if (monitor.handle != handle_) continue;
            Display* display = connection_.display();
            const int screen_width = DisplayWidth(display, DefaultScreen(display));
            const int screen_height = DisplayHeight(display, DefaultScreen(display));
            const int x0 = std::max(0, monitor.x), y0 = std::max(0, monitor.y);
            const int x1 = std::min(screen_width, monitor.x + static_cast<int>(monitor.width));
            const int y1 = std::min(screen_height, monitor.y + static_cast<int>(monitor.height));
            if (x1 <= x0 || y1 <= y0) return false;
            monitor_ = Rect{x0, y0, static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
            return true;
        }
        return false;
    }

    void drop_pixmap() {
        if (pixmap_) XFreePixmap(connection_.display(), pixmap_);
        pixmap_ = 0;
    }

    // A pointer that moved over the source (or off it) needs a new picture.
    void check_pointer() {
        Window root = 0, child = 0;
        int x = 0, y = 0, window_x = 0, window_y = 0;
        unsigned int buttons = 0;
        if (!XQueryPointer(connection_.display(), connection_.root(), &root, &child, &x, &y, &window_x, &window_y,
                           &buttons)) {
            return;
        }
        if (x == pointer_x_ && y == pointer_y_) return;
        if (pointer_near_source(pointer_x_, pointer_y_) || pointer_near_source(x, y)) dirty_ = true;
        pointer_x_ = x;
        pointer_y_ = y;
    }

    bool pointer_near_source(int x, int y) const {
        return x > drawn_.x - pointer_reach && x < drawn_.x + static_cast<int>(drawn_.width) + pointer_reach &&
               y > drawn_.y - pointer_reach && y < drawn_.y + static_cast<int>(drawn_.height) + pointer_reach;
    }

    // False when the session has to end.
    bool handle_event(const XEvent& event) {
        Display* display = connection_.display();
        if (event.type == fixes_event_ + XFixesCursorNotify) {
            dirty_ = dirty_ || pointer_near_source(pointer_x_, pointer_y_);
            return true;
        }
        if (event.type == damage_event_ + XDamageNotify) {
            const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
            if (notify.damage != damage_) return true;
            if (kind_ == SourceKind::window) {
                XDamageSubtract(display, damage_, None, None);
                dirty_ = true;
            } else {
                XDamageSubtract(display, damage_, None, region_);
                dirty_ = dirty_ || region_touches_monitor();
            }
            return true;
        }
        if (kind_ == SourceKind::window) {
            switch (event.type) {
                case DestroyNotify:
                    return event.xdestroywindow.window != static_cast<Window>(handle_);
                case UnmapNotify:
                    if (event.xunmap.window == static_cast<Window>(handle_)) {
                        mapped_ = false;
                        drop_pixmap();
                    }
                    return true;
                case MapNotify:
                    if (event.xmap.window == static_cast<Window>(handle_)) {
                        // A newly mapped window's pixmap is blank until its client answers the expose.
                        mapped_ = true;
                        dirty_ = true;
                        drop_pixmap();
                        next_grab_ = std::max(next_grab_, Clock::now() + repaint_grace);
                    }
                    return true;
                case ConfigureNotify:
                    // A new size means a new backing pixmap.
                    if (event.xconfigure.window == static_cast<Window>(handle_)) {
                        border_ = event.xconfigure.border_width;
                        drop_pixmap();
                        dirty_ = true;
                    }
                    return true;
                default:
                    return true;
            }
        }
        if (event.type == ConfigureNotify && event.xconfigure.window == connection_.root()) {
            // Xlib keeps the screen size it saw at connection time until told otherwise.
            XRRUpdateConfiguration(const_cast<XEvent*>(&event));
            if (!refresh_monitor()) return false;
            dirty_ = true;
        }
        return true;
    }

    bool region_touches_monitor() {
        int count = 0;
        XRectangle* rects = XFixesFetchRegion(connection_.display(), region_, &count);
        bool touches = false;
        for (int i = 0; i < count && !touches; ++i) {
            const XRectangle& r = rects[i];
            touches = r.x < monitor_.x + static_cast<int>(monitor_.width) && r.x + r.width > monitor_.x &&
                      r.y < monitor_.y + static_cast<int>(monitor_.height) && r.y + r.height > monitor_.y;
        }
        if (rects) XFree(rects);
        return touches;
    }

    // Grabs and hands over one frame. False when the session has to end.
    bool deliver() {
        int code = 0;
        if (kind_ == SourceKind::window) {
            Display* display = connection_.display();
            if (!pixmap_) {
                pixmap_ = XCompositeNameWindowPixmap(display, static_cast<Window>(handle_));
                Window root = 0;
                int x = 0, y = 0;
                unsigned int width = 0, height = 0, border = 0, depth = 0;
                const bool ok = XGetGeometry(display, pixmap_, &root, &x, &y, &width, &height, &border, &depth);
                code = connection_.sync_and_take_error();
                if (!ok || code != 0) {
                    drop_pixmap();
                    connection_.take_error();
                    return window_still_there(code);
                }
                pixmap_size_ = Rect{0, 0, width, height};
            }
            code = image_->grab(pixmap_, 0, 0, pixmap_size_.width, pixmap_size_.height);
        } else {
            code = image_->grab(connection_.root(), monitor_.x, monitor_.y, monitor_.width, monitor_.height);
        }
        if (code == -1) {
            ZLOG(warn, kLog) << "grab failed: " << image_->failure();
            return false;
        }
        if (code != 0) {
            drop_pixmap();
            return kind_ == SourceKind::window && window_still_there(code);
        }
        const MappedFrame frame = image_->frame();
        draw_pointer(frame);
        try {
            return on_frame_(frame);
        } catch (const std::exception& e) {
            ZLOG(error, kLog) << "frame handler failed: " << e.what();
            return false;
        }
    }

    // Draws the pointer into the picture just grabbed, at its place on the source.
    void draw_pointer(const MappedFrame& frame) {
        Display* display = connection_.display();
        int x = monitor_.x, y = monitor_.y;
        if (kind_ == SourceKind::window) {
            Window child = 0;
            if (!XTranslateCoordinates(display, static_cast<Window>(handle_), connection_.root(), 0, 0, &x, &y,
                                       &child)) {
                return;
            }
            x -= border_;  // the window's pixmap includes its border
            y -= border_;
        }
        drawn_ = Rect{x, y, frame.width, frame.height};
        if (auto cursor = read_cursor(display)) draw_cursor(*cursor, frame, x, y);
    }

    // After a failed grab: BadMatch means unmapped (wait for MapNotify), anything else that the window is gone.
    bool window_still_there(int code) {
        if (code == BadMatch) {
            mapped_ = false;
            return true;
        }
        ZLOG(info, kLog) << "window " << handle_ << " is gone: " << connection_.error_text(code);
        return false;
    }

    SourceKind kind_;
    std::uint64_t handle_;
    FrameCallback on_frame_;
    int stop_fd_;
    Connection connection_;
    int damage_event_ = 0;
    int fixes_event_ = 0;
    Damage damage_ = 0;
    XserverRegion region_ = 0;
    bool redirected_ = false;
    Pixmap pixmap_ = 0;
    Rect pixmap_size_;
    Rect monitor_;
    Size picture_size_;
    int border_ = 0;
    Rect drawn_;  // where the last picture lies on the root window
    int pointer_x_ = -1, pointer_y_ = -1;
    Clock::time_point next_pointer_check_;
    std::optional<ShmImage> image_;
    bool mapped_ = false;
    Clock::time_point next_grab_;
    bool dirty_ = true;  // the first frame is taken as soon as the source can be read
};

class X11Session final : public CaptureSession {
public:
    ~X11Session() override { stop(); }

    std::string start(SourceKind kind, std::uint64_t handle, FrameCallback on_frame) {
        if (stop_.fd() < 0) return "cannot create an event descriptor";
        std::promise<std::string> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, kind, handle, on_frame = std::move(on_frame), ready = std::move(ready)]() mutable {
            CaptureLoop loop(kind, handle, std::move(on_frame), stop_.fd());
            std::string error = loop.prepare();
            const bool ok = error.empty();
            picture_size_ = loop.picture_size();  // before start() returns, never changed after
            ready.set_value(std::move(error));
            if (ok) loop.run();
        });
        std::string error = started.get();
        if (!error.empty()) thread_.join();
        return error;
    }

    void stop() override {
        if (!thread_.joinable()) return;
        stop_.signal();
        thread_.join();
    }

    Size picture_size() const override { return picture_size_; }

private:
    EventFd stop_;
    std::thread thread_;
    Size picture_size_;
};

}  // namespace

StartResult start_session(SourceKind kind, std::uint64_t handle, FrameCallback on_frame) {
    auto session = std::make_unique<X11Session>();
    std::string error = session->start(kind, handle, std::move(on_frame));
    if (!error.empty()) return base::fail(std::move(error));
    return std::unique_ptr<CaptureSession>(std::move(session));
}

}  // namespace capture::x11
