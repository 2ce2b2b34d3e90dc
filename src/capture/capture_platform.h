#pragma once
// What the capture code needs from the operating system: the monitors, the top-level windows and a
// capture session that hands every changed picture of one of them to a callback on its own thread.
// No OS types cross this interface, so another system's implementation can sit beside the X11 one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace capture {

enum class SourceKind { monitor, window };

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

struct MonitorInfo {
    std::uint64_t handle = 0;  // stable while the monitor exists
    std::string name;          // friendly name; may be empty
    int x = 0;
    int y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
};

struct WindowInfo {
    std::uint64_t handle = 0;
    std::string title;         // UTF-8, may be empty
    std::uint32_t pid = 0;     // owning process, 0 when unknown
    int x = 0;
    int y = 0;
    std::uint32_t width = 0;   // outer size: any frame the window manager draws around it included
    std::uint32_t height = 0;
    bool visible = false;      // shown or minimised (not withdrawn)
    bool tool_window = false;  // utility/toolbar/menu/dock or override-redirect
    bool minimized = false;
};

// Byte order of a captured pixel. The fourth byte of `bgra` may be padding: it is never read as alpha.
enum class PixelOrder { rgba, bgra };

// One captured picture as the system delivered it: 8 bits per channel in `order`, rows `row_pitch`
// bytes apart (>= width * 4). Valid only during the callback.
struct MappedFrame {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t row_pitch = 0;
    PixelOrder order = PixelOrder::rgba;
};

// Called on the session's capture thread, one frame at a time. Return false to halt the session:
// no further frames are delivered.
using FrameCallback = std::function<bool(const MappedFrame&)>;

// A running capture. stop() halts the capture and joins its thread; calling it again does nothing.
class CaptureSession {
public:
    virtual ~CaptureSession() = default;
    virtual void stop() = 0;
    // The size of the source's pictures when the capture started: the first picture's size, unless
    // the source is resized before it is taken.
    virtual Size picture_size() const = 0;
};

// A session, or the layer's error text.
using StartResult = base::Result<std::unique_ptr<CaptureSession>>;

class CapturePlatform {
public:
    virtual ~CapturePlatform() = default;
    virtual std::vector<MonitorInfo> monitors() = 0;
    // Top-level windows in stacking order, topmost first.
    virtual std::vector<WindowInfo> windows() = 0;
    // A frame arrives when the source's content changes (the first one as soon as it can be taken).
    virtual StartResult start(SourceKind kind, std::uint64_t handle, FrameCallback on_frame) = 0;
};

// The process-wide implementation for this system.
CapturePlatform& capture_platform();

}  // namespace capture
