// Cost of one streamed 1920x1080 picture, step by step (grab, scale to 1280, JPEG 85 reading the
// server's B, G, R, pad pixels as they are) against libjpeg-turbo encoding the same picture alone, the pipeline's rate on one core, and the
// CPU an idle stream of a static window costs. Grab and idle need an X display ($DISPLAY, with
// the Composite, DAMAGE and RANDR extensions); they are skipped without one.
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <libyuv/scale_argb.h>
#include <turbojpeg.h>

#include "capture/capture_session.h"
#include "capture/frame_stream.h"
#include "capture/image_codec.h"
#include "capture/platform/x11/x11_connection.h"
#include "capture/platform/x11/x11_shm_image.h"

namespace capture {
namespace {

constexpr Size full_hd{1920, 1080};

// Something like a desktop: a gradient, flat panels and rows of high-contrast "text".
std::vector<std::uint8_t> desktop_picture(Size size) {
    std::vector<std::uint8_t> pixels(std::size_t{size.width} * size.height * 4);
    std::mt19937 random(7);
    for (std::uint32_t y = 0; y < size.height; ++y) {
        for (std::uint32_t x = 0; x < size.width; ++x) {
            auto* p = pixels.data() + (std::size_t{y} * size.width + x) * 4;
            const bool panel = x > 200 && x < 1500 && y > 100 && y < 950;
            const bool text_row = panel && (y % 24) < 14 && x < 1400;
            std::uint8_t v = panel ? 245 : static_cast<std::uint8_t>(40 + y * 80 / size.height);
            if (text_row && (random() % 3 == 0)) v = 20;
            p[0] = v;
            p[1] = panel ? v : static_cast<std::uint8_t>(60 + x * 100 / size.width);
            p[2] = panel ? v : 150;
            p[3] = 255;
        }
    }
    return pixels;
}

// The same picture as the X server hands it over: B, G, R, pad.
std::vector<std::uint8_t> as_server_pixels(const std::vector<std::uint8_t>& rgba) {
    auto bgrx = rgba;
    for (std::size_t i = 0; i < bgrx.size(); i += 4) std::swap(bgrx[i], bgrx[i + 2]), bgrx[i + 3] = 0;
    return bgrx;
}

const std::vector<std::uint8_t>& picture() {
    static const auto pixels = desktop_picture(full_hd);
    return pixels;
}

bool have_display() {
    static const bool yes = [] {
        Display* d = XOpenDisplay(nullptr);
        if (d) XCloseDisplay(d);
        return d != nullptr;
    }();
    return yes;
}

void BM_Grab(benchmark::State& state) {
    if (!have_display()) return state.SkipWithError("no X display");
    x11::Connection connection;
    Display* display = connection.display();
    x11::ShmImage image(connection, DefaultVisual(display, DefaultScreen(display)),
                        DefaultDepth(display, DefaultScreen(display)));
    for (auto _ : state) {
        if (image.grab(connection.root(), 0, 0, full_hd.width, full_hd.height) != 0) {
            return state.SkipWithError("grab failed");
        }
    }
}

void BM_GrabWithoutSharedMemory(benchmark::State& state) {
    if (!have_display()) return state.SkipWithError("no X display");
    x11::Connection connection;
    Display* display = connection.display();
    x11::ShmImage image(connection, DefaultVisual(display, DefaultScreen(display)),
                        DefaultDepth(display, DefaultScreen(display)), /*shared_memory=*/false);
    for (auto _ : state) {
        if (image.grab(connection.root(), 0, 0, full_hd.width, full_hd.height) != 0) {
            return state.SkipWithError("grab failed");
        }
    }
}

void BM_Scale(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(scale_rgba(picture().data(), full_hd, {1280, 720}));
}

// For comparison only: libyuv's two-tap bilinear, which does not widen its support when shrinking.
void BM_ScaleTwoTapBilinear(benchmark::State& state) {
    std::vector<std::uint8_t> out(std::size_t{1280} * 720 * 4);
    for (auto _ : state) {
        libyuv::ARGBScale(picture().data(), 1920 * 4, 1920, 1080, out.data(), 1280 * 4, 1280, 720,
                          libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Jpeg(benchmark::State& state) {
    static const auto scaled = scale_rgba(picture().data(), full_hd, {1280, 720});
    std::size_t bytes = 0;
    for (auto _ : state) bytes = encode_jpeg(scaled.data(), {1280, 720}, 85)->size();
    state.counters["jpeg_kB"] = static_cast<double>(bytes) / 1024;
}

// Scale and encode: everything after the grab.
void BM_StreamPicture(benchmark::State& state) {
    static const auto server = as_server_pixels(picture());
    for (auto _ : state) benchmark::DoNotOptimize(encode_stream_picture(server.data(), full_hd, PixelOrder::bgra));
}

// Reference: libjpeg-turbo's own API encoding the 1920x1080 picture, nothing else.
void BM_ReferenceTurboJpeg(benchmark::State& state) {
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    for (auto _ : state) {
        tjCompress2(handle, picture().data(), static_cast<int>(full_hd.width), 0, static_cast<int>(full_hd.height),
                    TJPF_RGBA, &out, &size, TJSAMP_420, 85, 0);
    }
    tjFree(out);
    tjDestroy(handle);
}

BENCHMARK(BM_Grab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabWithoutSharedMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleTwoTapBilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceTurboJpeg)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // CPU time: on a shared machine it is the cost of a step; wall time also counts waiting.
            // The grab is the exception: the X server does that copy, in its own process.
            if (run.error_occurred) continue;
            const bool server_side = run.benchmark_name().rfind("BM_Grab", 0) == 0;
            ms[run.benchmark_name()] = server_side ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
        }
    }
    std::map<std::string, double> ms;
};

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class CountingChannel final : public bridge::Channel {
public:
    void send_json(const bridge::Json&) override {}
    void send_bytes(bridge::Bytes) override { ++messages; }
    bool open() const override { return true; }
    std::atomic<int> messages{0};
};

// Streams a static window: after its first picture X11 reports no damage, so nothing is grabbed.
void idle_stream(std::uint64_t window) {
    FrameStream stream;
    auto channel = std::make_shared<CountingChannel>();
    stream.set_channel(channel);
    auto session = start_stream_capture(capture_platform(), "window:" + std::to_string(window), stream);
    if (!session) {
        std::printf("idle stream: %s\n", session.error().c_str());
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the first picture
    const int first = channel->messages;
    const double before = cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = cpu_seconds() - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    session.value()->stop();
    std::printf("idle stream of a static window: %.4f%% of one core over %.1f s (%.2f ms CPU), %d picture(s) at "
                "start, %d after\n",
                100.0 * cpu / wall, wall, cpu * 1000, first, channel->messages - first);
}

}  // namespace
}  // namespace capture

int main(int argc, char** argv) {
    // One core, as the target machine gives a stream.
    cpu_set_t one{};
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);

    benchmark::Initialize(&argc, argv);
    capture::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& ms = reporter.ms;
    const double reference = ms["BM_ReferenceTurboJpeg"];
    if (reference > 0) {
        std::printf("\nPer 1920x1080 frame (CPU time; the grab in wall time), relative to libjpeg-turbo encoding the picture alone (%.2f ms):\n",
                    reference);
        for (const char* step : {"BM_Grab", "BM_GrabWithoutSharedMemory", "BM_Scale", "BM_ScaleTwoTapBilinear", "BM_Jpeg", "BM_StreamPicture"}) {
            if (ms.count(step)) std::printf("  %-22s %7.2f ms  %5.2fx\n", step + 3, ms[step], ms[step] / reference);
        }
        const double total = ms["BM_StreamPicture"] + ms["BM_Grab"];
        std::printf("  %-22s %7.2f ms  %5.2fx  -> %.1f frames/s sustained on one core\n", "total (grab+rest)", total,
                    total / reference, 1000.0 / total);
    }
    if (const char* window = std::getenv("BENCH_STATIC_WINDOW")) capture::idle_stream(std::stoull(window));
    return 0;
}
