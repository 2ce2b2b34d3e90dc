// Listing, thumbnails, one-shot captures and the frame stream on a real X server with real clients.
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

// gtest first: Xlib's None macro breaks its headers.
#include "capture/tests/x11_fixture.h"

#include <X11/Xlib.h>
#include <png.h>

#include "capture/capture_commands.h"
#include "capture/capture_session.h"
#include "capture/sources.h"
#include "capture/tests/recording_channel.h"

namespace capture {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TestWindow;

// Exercises source listing, thumbnails, one-shot grabs and the frame stream through entry points
// that take string ids, using windows that mostly live in child processes. A test starts its
// windows, turns an X window id into such a string with window_id(), and checks the record, string
// or messages that come back. PNG replies pass through decode_data_url() so that single pixels can
// be compared. The listing receives this process's pid, which is why OwnWindow exists beside the
// child windows. DISPLAY must already point at the test server.
std::vector<SourceRecord> sources() { return list_sources(capture_platform(), static_cast<std::uint32_t>(getpid())); }

const SourceRecord* find_record(const std::vector<SourceRecord>& records, const std::string& id) {
    auto it = std::find_if(records.begin(), records.end(), [&](auto& r) { return r.id == id; });
    return it == records.end() ? nullptr : &*it;
}

std::string window_id(std::uint64_t handle) { return "window:" + std::to_string(handle); }

// A window of this test process itself, like the host's own windows.
class OwnWindow {
public:
    OwnWindow() : display_(XOpenDisplay(nullptr)) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 400, 300, 0, 0, 0xFFFFFF);
        XStoreName(display_, window_, "Own window");
        XMapWindow(display_, window_);
        // The round trip makes the server handle the create and map requests before the
        // constructor returns. Left in Xlib's buffer, they could arrive after the listing, and the
        // check that this window is absent would prove nothing.
        XSync(display_, False);
    }
    ~OwnWindow() { XCloseDisplay(display_); }
    std::uint64_t id() const { return window_; }

private:
    Display* display_;
    Window window_;
};

// Waits until a window whose title contains `text` appears, from a program we do not control.
const SourceRecord* wait_for_titled(std::vector<SourceRecord>& records, const std::string& text) {
    for (int i = 0; i < 100; ++i) {
        // Each round replaces the caller's vector and the result points into it, so `records` must
        // stay unchanged while the pointer is in use. 100 rounds 50 ms apart give about 5 s plus
        // the listing time, then nullptr.
        records = sources();
        auto it = std::find_if(records.begin(), records.end(),
                               [&](auto& r) { return r.name.find(text) != std::string::npos; });
        if (it != records.end()) return &*it;
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

TEST(CaptureX11, ListingAppliesEveryFilterToRealWindows) {
    // 99 and 100 lie on either side of the minimum size: one side of 99 is enough to be left out,
    // while 100x100 is listed.
    TestWindow narrow({"--title", "Narrow", "--width", "99", "--height", "300"});
    TestWindow low({"--title", "Low", "--width", "300", "--height", "99"});
    TestWindow square({"--title", "Square", "--width", "100", "--height", "100"});
    TestWindow blank({"--title", "    ", "--width", "300", "--height", "300"});
    TestWindow padded({"--title", "  Padded title  ", "--width", "300", "--height", "300"});
    TestWindow utility({"--title", "Palette", "--type", "utility"});
    TestWindow popup({"--title", "Popup", "--type", "override"});
    TestWindow minimised({"--title", "Minimised"});
    // command() returns after the child has answered, so the state has changed before the list is
    // read. An iconified window stays listed, a withdrawn one does not.
    minimised.command("iconify");
    TestWindow unmapped({"--title", "Withdrawn"});
    unmapped.command("unmap");
    OwnWindow own;
    ChildProcess xclock({"xclock", "-geometry", "200x200+50+50"});

    std::vector<SourceRecord> records;
    const SourceRecord* clock = wait_for_titled(records, "xclock");
    ASSERT_TRUE(clock) << "xclock was not listed";
    EXPECT_EQ(clock->source_type, "window");

    EXPECT_FALSE(find_record(records, window_id(narrow.id())));
    EXPECT_FALSE(find_record(records, window_id(low.id())));
    ASSERT_TRUE(find_record(records, window_id(square.id())));
    EXPECT_EQ(find_record(records, window_id(square.id()))->name, "Square");
    EXPECT_FALSE(find_record(records, window_id(blank.id())));
    ASSERT_TRUE(find_record(records, window_id(padded.id())));
    EXPECT_EQ(find_record(records, window_id(padded.id()))->name, "  Padded title  ");
    EXPECT_FALSE(find_record(records, window_id(utility.id())));
    EXPECT_FALSE(find_record(records, window_id(popup.id())));
    EXPECT_TRUE(find_record(records, window_id(minimised.id())));
    EXPECT_FALSE(find_record(records, window_id(unmapped.id())));
    EXPECT_FALSE(find_record(records, window_id(own.id())));

    // Monitors come first, in the page's "screen:" form.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().source_type, "screen");
    EXPECT_EQ(records.front().id.rfind("screen:", 0), 0u);
    // Everything from the first window onwards must be a window, so a monitor listed after one
    // would fail here.
    const auto first_window = std::find_if(records.begin(), records.end(), [](auto& r) { return r.source_type == "window"; });
    EXPECT_TRUE(std::all_of(first_window, records.end(), [](auto& r) { return r.source_type == "window"; }));
}

struct Png {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    // Four bytes per pixel and no row padding: at width 240, (20, 60) starts at byte (60 * 240 +
    // 20) * 4 = 57680. Nothing checks the range, so the point must lie inside the picture.
    std::uint32_t rgb(std::uint32_t x, std::uint32_t y) const {
        const auto* p = rgba.data() + (std::size_t{y} * width + x) * 4;
        return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    }
};

Png decode_data_url(const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 40);
    const std::string text = url.substr(prefix.size());
    std::vector<std::uint8_t> bytes(text.size());
    std::size_t length = 0;
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Png png;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), length)) return png;
    // The format must be set before PNG_IMAGE_SIZE, which computes the buffer size from it, and
    // before the final read, which converts to it. The row stride of 0 passed there means tightly
    // packed rows, as rgb() expects.
    image.format = PNG_FORMAT_RGBA;
    png.rgba.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr);
    png.width = image.width;
    png.height = image.height;
    return png;
}

TEST(CaptureX11, ThumbnailsShowTheSourceAt240Wide) {
    TestWindow window({"--width", "300", "--height", "150", "--color", "FF0000", "--color2", "0000FF"});
    const Png png = decode_data_url(make_thumbnail(capture_platform(), window_id(window.id())));
    EXPECT_EQ(png.width, 240u);
    // The height keeps the proportions: 150 * 240 / 300 = 120. The probes at x = 20 and x = 220
    // stay clear of the colour boundary, where scaling may mix red and blue.
    EXPECT_EQ(png.height, 120u);
    EXPECT_EQ(png.rgb(20, 60), 0xFF0000u);
    EXPECT_EQ(png.rgb(220, 60), 0x0000FFu);

    // A narrow window is enlarged the same way.
    TestWindow tall({"--width", "100", "--height", "300", "--color", "00FF00"});
    const Png enlarged = decode_data_url(make_thumbnail(capture_platform(), window_id(tall.id())));
    EXPECT_EQ(enlarged.width, 240u);
    EXPECT_EQ(enlarged.height, 720u);
    EXPECT_EQ(enlarged.rgb(120, 360), 0x00FF00u);

    // Monitors in both forms; the screen is 1920x1080.
    const auto monitor = capture_platform().monitors().at(0).handle;
    for (const std::string& id : {"screen:" + std::to_string(monitor), "monitor:" + std::to_string(monitor)}) {
        const Png screen = decode_data_url(make_thumbnail(capture_platform(), id));
        EXPECT_EQ(screen.width, 240u) << id;
        EXPECT_EQ(screen.height, 135u) << id;
    }
    EXPECT_EQ(make_thumbnail(capture_platform(), "screen"), "");
    EXPECT_EQ(make_thumbnail(capture_platform(), "tab:1"), "");
}

TEST(CaptureX11, OneShotOfMinimisedClosedAndMissingWindows) {
    TestWindow minimised({"--title", "Minimised"});
    minimised.command("iconify");
    const auto started = std::chrono::steady_clock::now();
    auto result = capture_one_frame(capture_platform(), window_id(minimised.id()));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "timeout");
    // The lower bound shows that the call really waited for a picture instead of failing at the
    // start.
    EXPECT_GE(waited, 1500ms);
    EXPECT_LT(waited, 3500ms) << "gives up after about 1.5 s";

    auto closed = std::make_unique<TestWindow>(std::vector<std::string>{});
    const std::string closed_id = window_id(closed->id());
    // Ends the child and waits for its exit, which is why the id was copied first. The pause then
    // gives the server time to notice the closed connection and drop the window.
    closed.reset();
    std::this_thread::sleep_for(100ms);
    result = capture_one_frame(capture_platform(), closed_id);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("start(window):", 0), 0u) << result.error();
    EXPECT_EQ(make_thumbnail(capture_platform(), closed_id), "");

    result = capture_one_frame(capture_platform(), "monitor:1");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("start(monitor):", 0), 0u) << result.error();
}

TEST(CaptureX11, ParallelThumbnailsWhileAStreamRuns) {
    TestWindow animated({"--width", "640", "--height", "360", "--animate", "15"});
    std::vector<std::unique_ptr<TestWindow>> windows;
    int x = 700;
    for (const char* colour : {"FF0000", "00FF00", "0000FF", "FFFF00", "00FFFF", "FF00FF"}) {
        windows.push_back(std::make_unique<TestWindow>(
            std::vector<std::string>{"--color", colour, "--x", std::to_string(x), "--y", "500"}));
        x += 200;
    }
    FrameStream stream;
    auto channel = std::make_shared<testing::RecordingChannel>();
    ASSERT_EQ(start_screen_capture(capture_platform(), stream, window_id(animated.id()), channel),
              "OK:" + window_id(animated.id()));

    std::vector<std::future<std::string>> thumbnails;
    for (const auto& w : windows) {
        // std::launch::async forces a thread for each thumbnail; the default policy could put the
        // work off until get() and run it one by one. The id is captured by value, so the threads
        // do not touch the window objects.
        thumbnails.push_back(std::async(std::launch::async, [id = window_id(w->id())] {
            return make_thumbnail(capture_platform(), id);
        }));
    }
    // In the same order as the windows, so a picture handed to the wrong caller shows up as a
    // wrong colour.
    const std::uint32_t expected[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    for (std::size_t i = 0; i < thumbnails.size(); ++i) {
        const Png png = decode_data_url(thumbnails[i].get());
        ASSERT_EQ(png.width, 240u);
        EXPECT_EQ(png.rgb(120, 60), expected[i]);
    }
    std::this_thread::sleep_for(300ms);
    stop_screen_capture(stream);
    const auto messages = channel->messages();
    ASSERT_GE(messages.size(), 3u);
    for (const auto& m : messages) {
        ASSERT_GE(m.size(), 2u);
        // FF D8 opens every JPEG, so each message must begin a picture of its own.
        EXPECT_EQ(m[0], 0xFF);
        EXPECT_EQ(m[1], 0xD8);
    }
}

}  // namespace
}  // namespace capture
