/*
 * Passes monitor listing, window listing and capture start on to the X11 functions; a listing
 * whose connection cannot be opened returns an empty list.
 */
#include "capture/platform/x11/x11_platform.h"

namespace capture {

namespace {

class X11Platform final : public CapturePlatform {
public:
    std::vector<MonitorInfo> monitors() override {
        // Opened and closed within the call, so the connection stays on the calling thread as
        // Connection requires.
        x11::Connection connection;
        return connection.ok() ? x11::list_monitors(connection) : std::vector<MonitorInfo>();
    }
    std::vector<WindowInfo> windows() override {
        x11::Connection connection;
        return connection.ok() ? x11::list_windows(connection) : std::vector<WindowInfo>();
    }
    StartResult start(SourceKind kind, std::uint64_t handle, FrameCallback on_frame) override {
        return x11::start_session(kind, handle, std::move(on_frame));
    }
};

}  // namespace

CapturePlatform& capture_platform() {
    static X11Platform platform;
    return platform;
}

}  // namespace capture
