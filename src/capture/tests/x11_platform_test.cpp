// The X11 capture layer against a real X server with real client windows.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

// gtest first: Xlib's None macro breaks its headers.
#include "capture/tests/x11_fixture.h"

#include "capture/capture_platform.h"
#include "capture/image_codec.h"
#include "capture/platform/x11/x11_connection.h"
#include "capture/platform/x11/x11_cursor.h"
#include "capture/platform/x11/x11_shm_image.h"

namespace capture {
namespace {

using namespace std::chrono_literals;
using testing::TestWindow;

// Collects the frames of a session.
struct FrameLog {
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    int count = 0;
    std::vector<std::uint8_t> last_pixels;  // tightly packed RGBA
    std::uint32_t width = 0, height = 0;
    std::size_t pitch = 0;

    // The callback keeps a pointer to this log, so the log must outlive the session; the tests
    // declare it first, which destroys it after the session.
    FrameCallback callback() {
        return [this](const MappedFrame& frame) {
            std::lock_guard lock(mutex);
            ++count;
            width = frame.width;
            height = frame.height;
            pitch = frame.row_pitch;
            last_pixels = packed_rgba(frame);
            changed.notify_all();
            return true;
        };
    }
    bool wait_for(int n, std::chrono::milliseconds timeout = 3s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return count >= n; });
    }
    // Waits until the last frame shows `colour` at (x, y): a client may paint a moment after it is mapped.
    bool wait_for_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t colour, std::chrono::milliseconds timeout = 3s) {
        std::unique_lock lock(mutex);
        // Before the first frame pixel_locked() gives 0, so without the count a wait for colour 0
        // would succeed at once.
        return changed.wait_for(lock, timeout, [&] { return count > 0 && pixel_locked(x, y) == colour; });
    }
    int frames() {
        std::lock_guard lock(mutex);
        return count;
    }
    std::uint32_t pixel(std::uint32_t x, std::uint32_t y) {
        std::lock_guard lock(mutex);
        return pixel_locked(x, y);
    }
    // The caller must hold the mutex: a wait predicate already has it, and taking it again through
    // pixel() would deadlock. Bytes 12 34 56 FF come back as 0xFF123456, with alpha on top. A
    // point outside the picture, or any point before the first frame, gives 0, which no opaque
    // pixel equals.
    std::uint32_t pixel_locked(std::uint32_t x, std::uint32_t y) const {
        if (x >= width || y >= height) return 0;
        const auto* p = last_pixels.data() + (std::size_t{y} * width + x) * 4;
        return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2] | std::uint32_t{p[3]} << 24;
    }
};

std::unique_ptr<CaptureSession> start_or_fail(SourceKind kind, std::uint64_t handle, FrameLog& log) {
    auto result = capture_platform().start(kind, handle, log.callback());
    if (!result.ok()) {
        // ASSERT macros need a function that returns void, so the failure is recorded here and
        // nullptr tells the caller to stop.
        ADD_FAILURE() << "start failed: " << result.error();
        return nullptr;
    }
    return std::move(result.value());
}

TEST(X11Platform, ListsOtherProcessesWindowsWithTitlePidAndKind) {
    TestWindow plain({"--title", "  Plain ", "--width", "120", "--height", "100"});
    TestWindow tool({"--title", "Tool", "--type", "utility"});
    auto windows = capture_platform().windows();
    // Captures `windows` by reference, so after the second listing it searches the new one.
    // Pointers from the first listing are stale by then, hence p is looked up again.
    auto find = [&](std::uint64_t id) {
        auto it = std::find_if(windows.begin(), windows.end(), [&](const WindowInfo& w) { return w.handle == id; });
        return it == windows.end() ? nullptr : &*it;
    };
    const WindowInfo* p = find(plain.id());
    const WindowInfo* t = find(tool.id());
    ASSERT_TRUE(p && t);
    EXPECT_EQ(p->title, "  Plain ");
    EXPECT_EQ(p->pid, static_cast<std::uint32_t>(plain.pid()));
    EXPECT_EQ(p->width, 120u);
    EXPECT_EQ(p->height, 100u);
    EXPECT_TRUE(p->visible);
    EXPECT_FALSE(p->tool_window);
    EXPECT_TRUE(t->tool_window);
    // Topmost first: the tool window was mapped last.
    EXPECT_LT(t - windows.data(), p - windows.data());

    plain.command("iconify");
    windows = capture_platform().windows();
    p = find(plain.id());
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->minimized);
    EXPECT_TRUE(p->visible);
}

TEST(X11Platform, WindowFramesCarryItsColoursAndArriveOnlyOnChange) {
    TestWindow window({"--width", "101", "--height", "100", "--color", "FF0000", "--color2", "0000FF"});
    FrameLog log;
    auto session = start_or_fail(SourceKind::window, window.id(), log);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->picture_size(), (Size{101, 100})) << "known before the first picture";
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(log.width, 101u);
    EXPECT_EQ(log.height, 100u);
    EXPECT_EQ(log.pixel(10, 50), 0xFFFF0000u);
    EXPECT_EQ(log.pixel(90, 50), 0xFF0000FFu);

    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.frames(), 1) << "a static window produced frames";

    window.command("color 00FF00");
    EXPECT_TRUE(log.wait_for_pixel(90, 50, 0xFF00FF00u));

    // A resized window comes in its new size.
    window.command("resize 333 222");
    // (300, 200) lies outside the old 101x100 picture, where pixel_locked() gives 0, so a match
    // proves that a frame of the larger size arrived.
    EXPECT_TRUE(log.wait_for_pixel(300, 200, 0xFF00FF00u));
    {
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.width, 333u);
        EXPECT_EQ(log.height, 222u);
    }
    session->stop();
    session->stop();
}

TEST(X11Platform, UnmappedWindowGivesNoFrameUntilMapped) {
    TestWindow window({"--color", "123456"});
    window.command("iconify");
    FrameLog log;
    auto session = start_or_fail(SourceKind::window, window.id(), log);
    ASSERT_TRUE(session);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.frames(), 0);
    window.command("map");
    EXPECT_TRUE(log.wait_for_pixel(5, 5, 0xFF123456u)) << std::hex << log.pixel(5, 5);
}

TEST(X11Platform, StartFailsForWindowsThatDoNotExistAndSessionEndsWhenWindowCloses) {
    for (std::uint64_t handle : {std::uint64_t{0}, std::uint64_t{0x7FFFFFF}, std::uint64_t{1} << 40}) {
        auto result = capture_platform().start(SourceKind::window, handle, [](const MappedFrame&) { return true; });
        ASSERT_FALSE(result.ok()) << handle;
        EXPECT_NE(result.error().find("invalid window handle"), std::string::npos);
    }
    auto window = std::make_unique<TestWindow>(std::vector<std::string>{"--animate", "20"});
    FrameLog log;
    auto session = start_or_fail(SourceKind::window, window->id(), log);
    ASSERT_TRUE(log.wait_for(2));
    window.reset();
    // The animation kept frames coming, so silence now means that the session has ended, not that
    // nothing changed. The first 200 ms let frames already on their way arrive; the count must
    // then hold for another 200 ms.
    std::this_thread::sleep_for(200ms);
    const int after_close = log.frames();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.frames(), after_close);
    session->stop();
}

TEST(X11Platform, MonitorsIncludeSetMonitorAndCaptureTheirArea) {
    // The geometry reads width/mm x height/mm + x + y, so this monitor is the right half of the
    // 1920x1080 screen, and `none` ties it to no output.
    testing::run_command("xrandr --setmonitor capture-right 960/254x1080/286+960+0 none");
    auto monitors = capture_platform().monitors();
    auto it = std::find_if(monitors.begin(), monitors.end(), [](auto& m) { return m.name == "capture-right"; });
    ASSERT_NE(it, monitors.end());
    EXPECT_EQ(it->x, 960);
    EXPECT_EQ(it->width, 960u);
    EXPECT_EQ(it->height, 1080u);

    FrameLog log;
    auto session = start_or_fail(SourceKind::monitor, it->handle, log);
    EXPECT_EQ(session->picture_size(), (Size{960, 1080}));
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(log.width, 960u);
    // A window drawn on the left half does not concern this monitor; one on the right half does.
    TestWindow left({"--color", "00FF00"});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.frames(), 1);
    session->stop();

    testing::run_command("xrandr --delmonitor capture-right");
    auto gone = capture_platform().start(SourceKind::monitor, it->handle, [](const MappedFrame&) { return true; });
    EXPECT_FALSE(gone.ok());
}

}  // namespace
}  // namespace capture

namespace capture {
namespace {

// The screen shrinks and grows back while its monitor is being captured.
class ScreenResize {
public:
    ScreenResize() {
        testing::run_command("xrandr --newmode capture-small 0 1280 0 0 0 720 0 0 0 && xrandr --addmode screen capture-small");
    }
    ~ScreenResize() {
        // The full mode comes back first because a mode in use cannot be removed, and the small
        // one must be detached from the output before it is destroyed. The semicolons let later
        // steps run after an earlier one fails, and std::system is called directly because an
        // exception leaving a destructor ends the program.
        std::system("xrandr --output screen --mode 1920x1080 --fb 1920x1080; xrandr --delmode screen capture-small; "
                    "xrandr --rmmode capture-small");
    }
    void small() { testing::run_command("xrandr --output screen --mode capture-small --fb 1280x720"); }
    void full() { testing::run_command("xrandr --output screen --mode 1920x1080 --fb 1920x1080"); }
};

TEST(X11Platform, MonitorCaptureFollowsTheScreenSize) {
    ScreenResize resize;
    // Starting small and growing is the case that reveals a kept buffer: with the old size still
    // in use, the frames would stay 1280x720.
    resize.small();
    auto monitors = capture_platform().monitors();
    auto it = std::find_if(monitors.begin(), monitors.end(), [](auto& m) { return m.name == "screen"; });
    ASSERT_NE(it, monitors.end());
    FrameLog log;
    auto session = start_or_fail(SourceKind::monitor, it->handle, log);
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(std::make_pair(log.width, log.height), std::make_pair(1280u, 720u));

    resize.full();
    const int before = log.frames();
    ASSERT_TRUE(log.wait_for(before + 1)) << "the new size is a change";
    // Width and height must come from the same frame, so both are read under one lock. As the last
    // local it is released before the session is destroyed.
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(std::make_pair(log.width, log.height), std::make_pair(1920u, 1080u)) << "not cropped to the old size";
}

// Moves the pointer to (x, y) on the root window, as the user would.
void warp_pointer(int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    // With no source window the move is unconditional, and the root as destination makes x and y
    // screen coordinates. The XSync waits until the server has processed it.
    XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
    XCloseDisplay(display);
}

// Whether any pixel of the square of side 2r around (x, y) is not `colour`.
bool drawn_near(FrameLog& log, std::uint32_t x, std::uint32_t y, std::uint32_t r, std::uint32_t colour) {
    // The bounds are unsigned, so x and y must be at least r or they wrap. The square must also
    // lie inside the picture, as pixel() gives 0 outside it and that counts as drawn. At (50, 50)
    // with r = 12 it covers 38 to 62 both ways, 625 pixels.
    for (std::uint32_t j = y - r; j <= y + r; ++j) {
        for (std::uint32_t i = x - r; i <= x + r; ++i) {
            if (log.pixel(i, j) != colour) return true;
        }
    }
    return false;
}

TEST(X11Cursor, BlendsIntoEitherByteOrder) {
    // Premultiplied ARGB: an opaque orange pixel, then blue at half cover; the picture is grey.
    const x11::CursorImage cursor{1, 0, 2, 1, {0xFFFF8000u, 0x80000080u}};
    for (const PixelOrder order : {PixelOrder::rgba, PixelOrder::bgra}) {
        SCOPED_TRACE(order == PixelOrder::rgba ? "RGBA" : "BGRA");
        std::vector<std::uint8_t> pixels{0x40, 0x40, 0x40, 0xFF, 0x40, 0x40, 0x40, 0xFF, 0x40, 0x40, 0x40, 0xFF};
        x11::draw_cursor(cursor, MappedFrame{pixels.data(), 3, 1, 3 * 4, order}, 0, 0);
        // The first pixel is not covered and stays grey; opaque orange replaces the second. In the
        // third the cursor's alpha is 0x80, so 64 * 127 / 255, rounded to 32 (0x20), remains of
        // the grey, and blue adds its premultiplied 0x80 to make 0xA0. Red and blue differ in both
        // drawn pixels, so a swapped byte order would show.
        EXPECT_EQ(packed_rgba(MappedFrame{pixels.data(), 3, 1, 3 * 4, order}),
                  (std::vector<std::uint8_t>{0x40, 0x40, 0x40, 0xFF, 0xFF, 0x80, 0x00, 0xFF, 0x20, 0x20, 0xA0, 0xFF}));
    }
}

TEST(X11Platform, PointerIsDrawnWhereItIsAndItsMovesMakeFrames) {
    // The destructor moves the pointer away even when an ASSERT returns early, and being declared
    // first it runs after the session has been destroyed.
    struct PointerAway {
        ~PointerAway() { warp_pointer(1919, 1079); }  // out of the other tests' way
    } away;
    constexpr std::uint32_t green = 0xFF00FF00u;
    // The window's corner is at (600, 300), so screen positions (650, 350) and (750, 450) are (50,
    // 50) and (150, 150) in the picture. Both halves are green, so anything else near those points
    // is the pointer.
    TestWindow window({"--x", "600", "--y", "300", "--width", "200", "--height", "200", "--color", "00FF00",
                       "--color2", "00FF00"});
    warp_pointer(650, 350);
    FrameLog log;
    auto session = start_or_fail(SourceKind::window, window.id(), log);
    ASSERT_TRUE(session);
    // Waits for paint at a point away from the pointer; on an unpainted window drawn_near() would
    // be true with no pointer at all.
    ASSERT_TRUE(log.wait_for_pixel(150, 150, green));
    EXPECT_TRUE(drawn_near(log, 50, 50, 12, green)) << "no pointer at (50, 50)";

    const int before = log.frames();
    warp_pointer(750, 450);
    ASSERT_TRUE(log.wait_for(before + 1)) << "moving the pointer made no frame";
    // The first new frame need not show the pointer in its final place, so this polls for up to
    // about 2 s.
    for (int i = 0; i < 100 && !drawn_near(log, 150, 150, 12, green); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(drawn_near(log, 150, 150, 12, green)) << "no pointer at (150, 150)";
    EXPECT_FALSE(drawn_near(log, 50, 50, 12, green)) << "the pointer stayed behind at (50, 50)";
    session->stop();
}

TEST(X11Platform, StopIsHonouredWhileTheSourceNeverStopsChanging) {
    // Frames slower than the changes keep a grab always due; stop must still get through.
    TestWindow window({"--width", "400", "--height", "300", "--animate", "2"});
    // Declared before the session because the callback uses it by reference, and atomic because
    // the test thread reads it while frames arrive.
    std::atomic<int> frames{0};
    auto result = capture_platform().start(SourceKind::window, window.id(), [&](const MappedFrame&) {
        std::this_thread::sleep_for(40ms);
        ++frames;
        return true;
    });
    ASSERT_TRUE(result.ok());
    auto session = std::move(result.value());
    for (int i = 0; i < 300 && frames < 3; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(frames.load(), 3);
    auto stopper = std::async(std::launch::async, [&] { session->stop(); });
    EXPECT_EQ(stopper.wait_for(5s), std::future_status::ready) << "stop() did not return";
}

}  // namespace
}  // namespace capture

namespace capture {
namespace {

TEST(X11Platform, CoveredWindowIsCapturedWithItsOwnContent) {
    TestWindow below({"--color", "0000FF", "--x", "300", "--y", "300"});
    // Mapped second at the same place, this window covers the first. A capture that copied the
    // screen area would show red instead of blue.
    TestWindow above({"--color", "FF0000", "--x", "300", "--y", "300"});
    FrameLog log;
    auto session = start_or_fail(SourceKind::window, below.id(), log);
    ASSERT_TRUE(session);
    // The first frame normally shows it already; a slow client's repaint arrives as a change.
    EXPECT_TRUE(log.wait_for_pixel(100, 75, 0xFF0000FFu));
}

}  // namespace
}  // namespace capture

namespace capture {
namespace {

TEST(X11Platform, GetImageFallbackReadsTheSamePixelsAsSharedMemory) {
    TestWindow window({"--width", "150", "--height", "100", "--color", "123456", "--color2", "ABCDEF", "--x", "40",
                       "--y", "700"});
    x11::Connection connection;
    ASSERT_TRUE(connection.ok());
    Display* display = connection.display();
    auto read = [&](bool shared_memory) {
        x11::ShmImage image(connection, DefaultVisual(display, 0), DefaultDepth(display, 0), shared_memory);
        EXPECT_EQ(image.grab(static_cast<Window>(window.id()), 0, 0, 150, 100), 0);
        const MappedFrame frame = image.frame();
        EXPECT_EQ(frame.order, PixelOrder::bgra) << "the default visual's pixels are handed on unconverted";
        // The frame only points at the image's pixels, and the image is destroyed on return, so a
        // copy is handed out.
        return packed_rgba(frame);
    };
    const auto shared = read(true);
    const auto plain = read(false);
    ASSERT_EQ(shared.size(), 150u * 100 * 4);
    EXPECT_EQ(shared, plain);
    // Equal buffers could still both be wrong, so two corners are checked against known colours:
    // the first pixel has the left colour, the last pixel the right one.
    EXPECT_EQ((std::vector<std::uint8_t>(shared.begin(), shared.begin() + 4)), (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0xFF}));
    EXPECT_EQ((std::vector<std::uint8_t>(shared.end() - 4, shared.end())), (std::vector<std::uint8_t>{0xAB, 0xCD, 0xEF, 0xFF}));
}

}  // namespace
}  // namespace capture
