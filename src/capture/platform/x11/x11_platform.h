#pragma once
// The X11 capture layer's parts, one mechanism per file.
#include <vector>

#include "capture/capture_platform.h"
#include "capture/platform/x11/x11_connection.h"

namespace capture::x11 {

// XRandR monitors (x11_monitors.cpp). The handle is the monitor's name atom.
std::vector<MonitorInfo> list_monitors(Connection& connection);

// Top-level client windows, topmost first (x11_windows.cpp).
std::vector<WindowInfo> list_windows(Connection& connection);

// A change-driven capture of one monitor or window on its own thread (x11_capture_session.cpp).
StartResult start_session(SourceKind kind, std::uint64_t handle, FrameCallback on_frame);

}  // namespace capture::x11
