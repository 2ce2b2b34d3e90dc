// Source ids, picture sizes and codecs, the capture handler and the frame stream, against a scripted
// capture platform.
#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include "capture/capture_commands.h"
#include "capture/capture_session.h"
#include "capture/image_codec.h"
#include "capture/source_id.h"
#include "capture/sources.h"
#include "capture/tests/fake_platform.h"
#include "capture/tests/recording_channel.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace capture {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::FakeSource;
using testing::RecordingChannel;

// ---- source ids --------------------------------------------------------------------------------

TEST(SourceId, ParsesEveryFormAndReportsErrorsInOrder) {
    // The defaults let error rows leave out the kind and handle, which are compared only when
    // parsing succeeds.
    struct Case {
        const char* id;
        const char* error;  // nullptr: parses
        SourceKind kind = SourceKind::window;
        std::uint64_t handle = 0;
    };
    const Case cases[] = {
        {"window:42", nullptr, SourceKind::window, 42},
        {"monitor:+42", nullptr, SourceKind::monitor, 42},
        {"screen:7", nullptr, SourceKind::monitor, 7},
        {"window:18446744073709551615", nullptr, SourceKind::window, 18446744073709551615u},
        {"window:18446744073709551616", "bad_handle:window:18446744073709551616:number too large to fit in target type"},
        {"tab:1", "bad_kind:tab"},
        {"screen:abc", "bad_handle:monitor:abc:invalid digit found in string"},
        {"tab:abc", "bad_handle:tab:abc:invalid digit found in string"},  // the number is checked first
        {"window:", "bad_handle:window::cannot parse integer from empty string"},
        {"window:+", "bad_handle:window:+:cannot parse integer from empty string"},
        {"window:-1", "bad_handle:window:-1:invalid digit found in string"},
        {"window:++1", "bad_handle:window:++1:invalid digit found in string"},
        {"window: 1", "bad_handle:window: 1:invalid digit found in string"},
        {"window:1:2", "bad_handle:window:1:2:invalid digit found in string"},
        {"screen", "bad_id:screen"},
        {"", "bad_id:"},
        {"screen:", "bad_handle:monitor::cannot parse integer from empty string"},
        {"Screen:1", "bad_kind:Screen"},
        {":5", "bad_kind:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The ids go through both steps, so an error quotes the internal form: "screen:abc" is
        // reported as "monitor:abc".
        auto parsed = parse_source_id(to_internal_id(c.id));
        if (c.error) {
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error(), c.error);
        } else {
            ASSERT_TRUE(parsed.ok()) << parsed.error();
            EXPECT_EQ(parsed.value().kind, c.kind);
            EXPECT_EQ(parsed.value().handle, c.handle);
        }
    }
    // Only the leading prefix is rewritten; a second "screen:" stays in the text.
    EXPECT_EQ(to_internal_id("screen:screen:1"), "monitor:screen:1");
    EXPECT_EQ(to_internal_id("window:1"), "window:1");
}

// ---- sizes, scaling, codecs --------------------------------------------------------------------

TEST(PictureSize, ThumbnailAndStreamSizes) {
    struct Case {
        Size source;
        Size thumbnail;
        Size stream;
    };
    // Heights follow the width ratio: 3840x1600 at 1280 wide gives 533.33, so 533, and 5000x1 is
    // held at a height of 1 instead of dropping to 0. Thumbnails are enlarged when the source is
    // narrow (100x300 becomes 240x720), while stream sizes only shrink, so the same source stays
    // 100x300 there.
    const Case cases[] = {
        {{4000, 1000}, {240, 60}, {1280, 320}},
        {{100, 300}, {240, 720}, {100, 300}},
        {{1920, 1080}, {240, 135}, {1280, 720}},
        {{3840, 1600}, {240, 100}, {1280, 533}},
        {{1280, 1024}, {240, 192}, {1280, 1024}},
        {{5000, 1}, {240, 1}, {1280, 1}},
        {{1, 4294967295u}, {240, 4294967295u}, {1, 4294967295u}},  // clamped to 32 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(size_for_width(c.source, thumbnail_width), c.thumbnail) << c.source.width << "x" << c.source.height;
        EXPECT_EQ(size_within_width(c.source, stream_max_width), c.stream) << c.source.width << "x" << c.source.height;
    }
}

// Makes an opaque, tightly packed RGBA picture split at width / 2, with colours given as 0xRRGGBB.
// For an odd width the right part is the larger: 7 columns split into 3 and 4.
std::vector<std::uint8_t> halves(Size size, std::uint32_t left, std::uint32_t right) {
    std::vector<std::uint8_t> pixels(std::size_t{size.width} * size.height * 4);
    for (std::uint32_t y = 0; y < size.height; ++y) {
        for (std::uint32_t x = 0; x < size.width; ++x) {
            const std::uint32_t c = x < size.width / 2 ? left : right;
            auto* p = pixels.data() + (std::size_t{y} * size.width + x) * 4;
            p[0] = c >> 16 & 0xFF, p[1] = c >> 8 & 0xFF, p[2] = c & 0xFF, p[3] = 0xFF;
        }
    }
    return pixels;
}

// Packs one pixel as 0xRRGGBB so it can be compared with the colours given to halves. Rows must be
// tightly packed; pass 3 channels for decoded JPEG data. The caller keeps x and y within the
// picture.
std::uint32_t rgb_at(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t x, std::uint32_t y,
                     int channels = 4) {
    const auto* p = pixels + (std::size_t{y} * width + x) * channels;
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

TEST(Scale, TriangleFilterKeepsAreasAndBlendsTheEdge) {
    const Size source{1000, 250};
    const auto pixels = halves(source, 0xFF0000, 0x0000FF);
    const Size target = size_for_width(source, 240);
    const auto scaled = scale_rgba(pixels.data(), source, target);
    ASSERT_EQ(scaled.size(), std::size_t{240} * 60 * 4);
    EXPECT_EQ(rgb_at(scaled.data(), 240, 10, 30), 0xFF0000u);
    EXPECT_EQ(rgb_at(scaled.data(), 240, 230, 30), 0x0000FFu);
    // One target column covers 1000 / 240, about 4.17 source columns. Column 120 is centred near
    // source column 502, so a triangle reaching 4.17 columns to each side crosses the colour
    // change at 500 and must mix both colours. Columns 10 and 230 lie far from it and stay pure.
    const std::uint32_t edge = rgb_at(scaled.data(), 240, 120, 30);
    EXPECT_NE(edge, 0xFF0000u);
    EXPECT_NE(edge, 0x0000FFu);
    // Enlarging works the same way.
    EXPECT_EQ(scale_rgba(pixels.data(), Size{100, 300}, Size{240, 720}).size(), std::size_t{240} * 720 * 4);
    // A source with no columns has nothing to sample, so the result is empty even though the
    // target size is valid.
    EXPECT_TRUE(scale_rgba(pixels.data(), Size{0, 10}, Size{240, 1}).empty());
}

// The resampler the host used before (stb's triangle filter in floating point): the fixed-point
// one must look the same, within rounding.
Bytes reference_scale(const std::uint8_t* pixels, Size source, Size target) {
    Bytes out(std::size_t{target.width} * target.height * 4);
    // Channels are filtered independently, with no alpha weighting and no gamma conversion, and
    // samples beyond the border repeat the edge pixel. Changing any of these settings would make
    // the reference compute something other than what the comparison expects.
    stbir_resize_uint8_generic(pixels, static_cast<int>(source.width), static_cast<int>(source.height),
                               static_cast<int>(source.width * 4), out.data(), static_cast<int>(target.width),
                               static_cast<int>(target.height), static_cast<int>(target.width * 4), 4,
                               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

TEST(Scale, MatchesTheFloatingPointTriangleFilter) {
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(3);
    // The pairs cover mild and strong shrinking, enlarging, a single pixel spread over a whole
    // picture, and odd sizes whose ratios do not divide evenly, such as 1281x3 to 1280x2.
    for (const auto& [source, target] : {std::pair{Size{1920, 1080}, Size{1280, 720}}, {Size{3840, 2160}, Size{2560, 1440}},
                                         {Size{4000, 1000}, Size{240, 60}}, {Size{1000, 250}, Size{240, 60}},
                                         {Size{100, 300}, Size{240, 720}}, {Size{7, 5}, Size{3, 2}},
                                         {Size{1, 1}, Size{240, 240}}, {Size{1281, 3}, Size{1280, 2}}}) {
        SCOPED_TRACE(std::to_string(source.width) + "x" + std::to_string(source.height) + " -> " +
                     std::to_string(target.width) + "x" + std::to_string(target.height));
        // Noise over flat areas and sharp edges: the hardest case for a resampler's weights.
        Bytes pixels(std::size_t{source.width} * source.height * 4);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const std::size_t x = i / 4 % source.width;
            // The pattern repeats every 97 columns: 40 of noise, 30 at 255 and 27 at 0. It fills
            // all four bytes of a pixel, so the fourth channel is compared as strictly as the
            // colours.
            pixels[i] = x % 97 < 40 ? static_cast<std::uint8_t>(random()) : x % 97 < 70 ? 255 : 0;
        }
        const Bytes ours = scale_rgba(pixels.data(), source, target);
        const Bytes reference = reference_scale(pixels.data(), source, target);
        ASSERT_EQ(ours.size(), reference.size());
        // Two limits work together: the worst byte catches a local error such as a wrong edge
        // weight, and the mean catches a small bias spread over the whole picture that the first
        // limit would let through.
        int worst = 0;
        double total = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const int difference = std::abs(int{ours[i]} - int{reference[i]});
            worst = std::max(worst, difference);
            total += difference;
        }
        EXPECT_LE(worst, 2);
        EXPECT_LE(total / static_cast<double>(ours.size()), 0.5);
    }
}

struct DecodedJpeg {
    Size size;
    std::vector<std::uint8_t> rgb;
};

// Decodes to packed RGB, 3 bytes per pixel. The standard libjpeg error handler ends the process on
// a fatal error, so callers should pass only data they expect to be a complete JPEG; a broken one
// stops the test program instead of failing one test.
DecodedJpeg decode_jpeg(const Bytes& data) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), data.size());
    jpeg_read_header(&info, TRUE);
    // Reading the header sets a default output colour space, so the choice has to come after it,
    // and before decompression starts.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    DecodedJpeg out{{info.output_width, info.output_height}, {}};
    out.rgb.resize(std::size_t{info.output_width} * info.output_height * 3);
    while (info.output_scanline < info.output_height) {
        // libjpeg advances output_scanline as it delivers rows, so the row pointer is worked out
        // anew on each pass and the loop needs no counter of its own.
        JSAMPROW row = out.rgb.data() + std::size_t{info.output_scanline} * info.output_width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// Checks the start and end markers, then lets whichever frame header comes first, baseline or
// progressive, decide. It scans byte pairs instead of walking the segments, and data with neither
// header counts as not baseline. The length test comes first because size() - 2 would wrap on an
// empty buffer.
bool is_baseline_jpeg(const Bytes& data) {
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[data.size() - 2] != 0xFF ||
        data.back() != 0xD9) {
        return false;
    }
    for (std::size_t i = 2; i + 1 < data.size(); ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xC0) return true;   // baseline frame header
        if (data[i] == 0xFF && data[i + 1] == 0xC2) return false;  // progressive
    }
    return false;
}

// Compares channel by channel, since JPEG is lossy and exact colours cannot be expected. With the
// default tolerance 0xF70000 still matches 0xFF0000, a difference of 8, while 0xF60000 does not.
// The casts to int come before the subtraction because an unsigned difference would wrap.
bool near(std::uint32_t a, std::uint32_t b, int tolerance = 8) {
    for (int shift : {16, 8, 0}) {
        if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > tolerance) {
            return false;
        }
    }
    return true;
}

TEST(Codecs, JpegIsBaselineAndKeepsColoursInEitherByteOrder) {
    const Size size{1280, 720};
    const Size half{640, 360};
    for (const PixelOrder order : {PixelOrder::rgba, PixelOrder::bgra}) {
        SCOPED_TRACE(order == PixelOrder::rgba ? "RGBA" : "BGRA");
        auto pixels = halves(size, 0xFF0000, 0x0000FF);
        if (order == PixelOrder::bgra) {
            // Turns the RGBA picture into BGRA by swapping red and blue. The fourth byte becomes
            // 0, as in the fake platform's BGRA pictures, so an encoder that treated it as alpha
            // would be noticed.
            for (std::size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]), pixels[i + 3] = 0;
        }
        // The same expectations hold for the direct encoder and for the one that scales on the
        // way, so the loop accepts either output size.
        for (const auto& jpeg : {encode_jpeg(pixels.data(), size, 85, order),
                                 encode_scaled_jpeg(pixels.data(), size, half, 85, order)}) {
            ASSERT_TRUE(jpeg);
            EXPECT_TRUE(is_baseline_jpeg(*jpeg));
            const auto decoded = decode_jpeg(*jpeg);
            const std::uint32_t width = decoded.size.width;
            EXPECT_TRUE(decoded.size == size || decoded.size == half);
            // The samples sit well away from the middle, where scaling and JPEG compression blend
            // the two colours. At 640x360 they are (64, 64) and (576, 350), with the edge at
            // column 320. Exchanged red and blue would fail both.
            EXPECT_TRUE(near(rgb_at(decoded.rgb.data(), width, width / 10, width / 10, 3), 0xFF0000));
            EXPECT_TRUE(near(rgb_at(decoded.rgb.data(), width, width - width / 10, decoded.size.height - 10, 3), 0x0000FF));
        }
    }

    const auto tiny = halves(Size{1, 1}, 0, 0);
    EXPECT_TRUE(encode_jpeg(tiny.data(), Size{1, 1}, 85));
    // The buffer holds a single pixel, so these sizes have to be refused before any pixel is read;
    // with a height of 70000 the encoder would otherwise run far past its end.
    EXPECT_FALSE(encode_jpeg(tiny.data(), Size{0, 1}, 85));
    EXPECT_FALSE(encode_jpeg(tiny.data(), Size{1, 70000}, 85));  // beyond JPEG's limit
}

TEST(Codecs, PngRoundTripsAndBase64IsStandard) {
    const Size size{7, 3};
    // An odd width and different values in each channel make a row shift or a swapped channel show
    // up in the comparison.
    const auto pixels = halves(size, 0x102030, 0xA0B0C0);
    auto png = encode_png(pixels.data(), size);
    ASSERT_TRUE(png);
    png_image image{};
    // libpng's simplified interface wants a zeroed structure with the version filled in before the
    // first call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
    // The format is chosen between the two read calls: PNG_IMAGE_SIZE depends on it, and so does
    // the layout that the finishing call writes. A row stride of 0 there means tightly packed
    // rows, which is why the result can be compared directly with the source pixels.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
    EXPECT_EQ(image.width, 7u);
    EXPECT_EQ(decoded, pixels);

    // The lengths cover two, one and no padding characters. The bytes FB FF split into 62, 63 and
    // 60, giving "+/8=", which tells the standard alphabet from the URL-safe one.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="}};
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(base64(reinterpret_cast<const std::uint8_t*>(plain), std::strlen(plain)), encoded);
    }
}

// ---- one-shot capture ----------------------------------------------------------------------------

TEST(OneShot, GivesPackedRgbaAndStopsAfterTheFirstFrame) {
    for (const PixelOrder order : {PixelOrder::rgba, PixelOrder::bgra}) {
        SCOPED_TRACE(order == PixelOrder::rgba ? "RGBA" : "BGRA");
        FakePlatform platform;
        // Rows are 32 bytes apart but hold only 20 bytes of pixels, so the 12 bytes between them
        // must be removed. The expected size of 60 bytes proves that they are.
        platform.sources[5] = FakeSource{5, 3, 5 * 4 + 12, 10ms, -1, order};
        auto result = capture_one_frame(platform, "window:5");
        ASSERT_TRUE(result.ok()) << result.error();
        const auto& frame = result.value();
        EXPECT_EQ(frame.width, 5u);
        EXPECT_EQ(frame.height, 3u);
        ASSERT_EQ(frame.pixels.size(), 5u * 3 * 4);
        for (std::uint32_t y = 0; y < 3; ++y) {
            for (std::uint32_t x = 0; x < 5; ++x) {
                const auto* p = frame.pixels.data() + (y * 5 + x) * 4;
                // The expected value is the same for both byte orders: BGRA input has to be
                // reordered, and its fourth byte, 0 in the fake, has to come out as 255.
                EXPECT_EQ((std::vector<std::uint8_t>(p, p + 4)), (std::vector<std::uint8_t>{std::uint8_t(x), std::uint8_t(y), 0x77, 0xFF}));
            }
        }
        // The capture has to be over when the call returns, not merely told to end, since the
        // count is read straight away.
        EXPECT_EQ(platform.running_sessions(), 0);
    }
}

TEST(OneShot, ErrorsCarryTheirPrefixes) {
    FakePlatform platform;
    // With a limit of 0 the session starts normally but never calls back, which separates the
    // timeout from a failed start.
    platform.sources[9] = FakeSource{4, 2, 16, 10ms, /*max_frames=*/0};
    auto error_of = [&](std::string_view id) {
        auto result = capture_one_frame(platform, id);
        // The word "frame" stands for success, so an unexpected picture shows up as a readable
        // mismatch.
        return !result.ok() ? result.error() : "frame";
    };
    EXPECT_EQ(error_of("window:8"), "start(window):no such source");
    EXPECT_EQ(error_of("monitor:8"), "start(monitor):no such source");
    // An unknown kind fails in parsing, so the error has no "start" prefix.
    EXPECT_EQ(error_of("tab:1"), "bad_kind:tab");

    // A source that never produces a frame (a minimised window) times out after the deadline.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of("window:9"), "timeout");
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the full deadline was waited out, and the upper one leaves room
    // for a slow machine while still catching a wait that does not end.
    EXPECT_GE(waited, 1500ms);
    EXPECT_LT(waited, 3000ms);
    EXPECT_EQ(platform.running_sessions(), 0);
}

// ---- listing ---------------------------------------------------------------------------------

TEST(Sources, MonitorsThenWindowsThatPassEveryFilter) {
    FakePlatform platform;
    // The second monitor has no name, so its handle supplies one: "Monitor 12".
    platform.monitor_list = {{11, "DP-1", 0, 0, 1920, 1080, true}, {12, "", 1920, 0, 1280, 1024, false}};
    auto window = [](std::uint64_t id, std::string title, std::uint32_t w, std::uint32_t h) {
        WindowInfo info;
        info.handle = id, info.title = std::move(title), info.pid = 100, info.width = w, info.height = h;
        info.visible = true;
        return info;
    };
    // Each row is meant to fail at most one filter, so a wrongly listed window points to the rule
    // that broke. Windows 2 and 8 miss the minimum side by one pixel, each in a different
    // dimension, and window 3 sits exactly on it.
    std::vector<WindowInfo> windows = {
        window(1, "Editor", 800, 600),
        window(2, "Narrow", 99, 500),
        window(3, "Square", 100, 100),
        window(4, "   ", 300, 300),
        window(5, " padded ", 300, 300),
        window(6, "\u3000\u00a0\t", 300, 300),  // Unicode white space only
        window(7, "bad \xff utf-8", 300, 300),
        window(8, "Low", 500, 99),
        window(9, "Own", 500, 500),
        window(10, "Tool", 500, 500),
        window(11, "Hidden", 500, 500),
        window(12, "Minimised", 500, 500),
    };
    // Ids start at 1 and indexes at 0, so index 8 is window 9. Inserting a row above these lines
    // would shift the changes to other windows.
    windows[8].pid = 4242;
    windows[9].tool_window = true;
    windows[10].visible = false;
    // Being minimised is no reason to leave a window out, so window 12 is expected in the list.
    windows[11].minimized = true;
    platform.window_list = windows;

    std::vector<std::string> listed;
    for (const auto& record : list_sources(platform, 4242)) {
        listed.push_back(record.id + "|" + record.name + "|" + record.source_type);
    }
    // The order matters as well: monitors first, then windows in the order the platform gave them.
    // The title " padded " keeps its spaces, because blankness is tested without trimming the
    // name.
    EXPECT_EQ(listed, (std::vector<std::string>{"screen:11|DP-1|screen", "screen:12|Monitor 12|screen",
                                                "window:1|Editor|window", "window:3|Square|window",
                                                "window:5| padded |window", "window:12|Minimised|window"}));
}

// ---- frame stream ------------------------------------------------------------------------------

struct StreamFixture : ::testing::Test {
    FakePlatform platform;
    // Declared after the platform, so it is destroyed before it.
    FrameStream stream;
    std::shared_ptr<RecordingChannel> first = std::make_shared<RecordingChannel>();
    std::shared_ptr<RecordingChannel> second = std::make_shared<RecordingChannel>();

    // Polls for up to 3 seconds (300 waits of 10 ms) and returns early once enough messages are
    // there. The count is read again at the end, so a message arriving during the last wait still
    // counts.
    static bool wait_for(const RecordingChannel& channel, std::size_t n) {
        for (int i = 0; i < 300 && channel.count() < n; ++i) std::this_thread::sleep_for(10ms);
        return channel.count() >= n;
    }
    // A failed ASSERT leaves the test body early with a capture still running. Stopping here ends
    // it while the stream, platform and channels all still exist.
    ~StreamFixture() override { stop_screen_capture(stream); }
};

TEST_F(StreamFixture, StreamsScaledBaselineJpegsAndKeepsTheLastAfterStop) {
    // In the server's usual byte order: the encoder reads it as it is.
    platform.sources[7] = FakeSource{1920, 1080, 1920 * 4 + 256, 50ms, -1, PixelOrder::bgra};
    // Checked before the first start, because later the last picture stays available.
    EXPECT_EQ(screen_frame_data_url(stream), "ERR:no_frame_yet");
    EXPECT_EQ(start_screen_capture(platform, stream, "screen:7", first), "OK:screen:7");
    ASSERT_TRUE(wait_for(*first, 2));
    stop_screen_capture(stream);
    // Closed, so that a picture still on its way to the page is dropped rather than delivered late.
    EXPECT_TRUE(first->closed());
    const auto sent = first->messages();
    // The source delivers every 50 ms, so about three more pictures would have arrived in this
    // time had the capture gone on.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(first->count(), sent.size()) << "a message arrived after stop";
    EXPECT_EQ(first->sent_after_close(), 0);
    EXPECT_EQ(platform.running_sessions(), 0);

    EXPECT_TRUE(is_baseline_jpeg(sent.front()));
    const auto decoded = decode_jpeg(sent.front());
    EXPECT_EQ(decoded.size, (Size{1280, 720}));
    // Pixel (0, 0) of the fake has no red or green and 0x77 of blue. Read in the wrong byte order
    // it would come out red.
    EXPECT_TRUE(near(rgb_at(decoded.rgb.data(), 1280, 0, 0, 3), 0x000077));
    // The stored picture has to be the very bytes last sent, not a second encoding of the same
    // frame.
    EXPECT_EQ(screen_frame_data_url(stream), "data:image/jpeg;base64," + base64(sent.back()));
    EXPECT_EQ(stream.latest_frame(), sent.back());
    stop_screen_capture(stream);  // nothing running: quietly does nothing
}

TEST_F(StreamFixture, SecondStartReplacesTheFirstAndBadIdsEndTheStream) {
    platform.sources[1] = FakeSource{64, 48, 256, 10ms};
    platform.sources[2] = FakeSource{32, 24, 128, 10ms};
    EXPECT_EQ(start_screen_capture(platform, stream, "window:1", first), "OK:window:1");
    ASSERT_TRUE(wait_for(*first, 1));
    EXPECT_EQ(start_screen_capture(platform, stream, "window:2", second), "OK:window:2");
    // Read after the second start has returned: from that point the first channel must receive
    // nothing, even while the second one gets three messages.
    const auto first_count = first->count();
    ASSERT_TRUE(wait_for(*second, 3));
    EXPECT_EQ(first->count(), first_count);
    EXPECT_TRUE(first->closed()) << "the replaced channel";
    EXPECT_FALSE(second->closed());
    // Exactly one session means the replacement stopped the old capture as well as closing its
    // channel.
    EXPECT_EQ(platform.running_sessions(), 1);
    EXPECT_EQ(decode_jpeg(second->messages().back()).size, (Size{32, 24}));

    // The id is wrong, yet the running capture of window 2 still ends; a failed start does not
    // leave the previous stream going.
    EXPECT_EQ(start_screen_capture(platform, stream, "tab:1", first), "ERR:bad_kind:tab");
    EXPECT_EQ(platform.running_sessions(), 0);
    EXPECT_EQ(start_screen_capture(platform, stream, "window:3", first), "ERR:start(window):no such source");
    // Both counts are taken together and compared after 100 ms, about ten intervals of these
    // sources, to show that neither channel is still being fed.
    const auto counts = std::make_pair(first->count(), second->count());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(std::make_pair(first->count(), second->count()), counts);
    // The last picture survives a failed start.
    EXPECT_NE(screen_frame_data_url(stream), "ERR:no_frame_yet");
}

TEST_F(StreamFixture, PicturesEvery10msAreThrottledToOnePer33ms) {
    platform.sources[3] = FakeSource{8, 8, 32, 10ms};
    ASSERT_EQ(start_screen_capture(platform, stream, "window:3", first), "OK:window:3");
    std::this_thread::sleep_for(1000ms);
    stop_screen_capture(stream);
    const auto times = first->times();
    // ~100 pictures arrived; a send needs 33 ms since the last one, so every 4th goes out.
    EXPECT_GE(times.size(), 5u);
    // One second holds at most 30 gaps of 33 ms, plus the first picture, hence 31. With arrivals
    // 10 ms apart the fourth comes 40 ms after the last send, so about 25 are likely; the lower
    // bound of 5 only allows for a busy machine.
    EXPECT_LE(times.size(), 31u);
    // The times are taken in the channel, not where the gap is measured, so the check allows one
    // millisecond less than 33.
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 32ms);
}

}  // namespace
}  // namespace capture
