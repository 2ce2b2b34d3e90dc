// Encoder-loop costs on screen-like content: the RGBA -> I420 conversion against libyuv's
// ABGRToI420 (R,G,B,A byte order) on the same picture, OpenH264 encode time per frame at the
// three sizes a share runs at (P frames, forced key frames, and the loop's mix), and the whole
// pipeline behind the capture (frame handler, queue, encoder loop) fed at 30 frames per second.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include "screen_share/encoder/encoder_loop.h"
#include "screen_share/encoder/h264_encoder.h"
#include "screen_share/encoder/i420.h"
#include "screen_share/feed/capture_feed.h"

namespace {

using screen_share::I420Picture;

// A desktop-like picture: flat panels and text-like glyph rows. With `scrolling` the right half
// of the text scrolls by 2 rows per frame (reading a long page, the heavy case); without it only
// a small block moves (typing, a cursor, a progress bar: the common case).
std::vector<std::uint8_t> desktop(std::uint32_t w, std::uint32_t h, unsigned frame, bool scrolling = true) {
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    std::mt19937 glyphs(1234);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
            const bool sidebar = x < w / 6;
            const std::uint8_t base = sidebar ? 0x2b : 0xf4;
            p[0] = base, p[1] = base, p[2] = sidebar ? 0x36 : base, p[3] = 255;
        }
    }
    // Text rows: 8x14 glyph cells, half of them inked.
    const std::uint32_t scroll = scrolling ? frame * 2 : 0;
    for (std::uint32_t row = 0; row + 16 < h; row += 18) {
        for (std::uint32_t col = w / 6 + 8; col + 8 < w - 8; col += 9) {
            if (glyphs() % 3 == 0) continue;
            const std::uint32_t y0 = (row + (col > w / 2 ? scroll : 0)) % (h - 16);
            for (std::uint32_t y = y0 + 2; y < y0 + 14; ++y) {
                for (std::uint32_t x = col + 1; x < col + 7; ++x) {
                    if ((x * 7 + y * 3) % 5 < 2) continue;
                    std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
                    p[0] = 0x20, p[1] = 0x20, p[2] = 0x28;
                }
            }
        }
    }
    if (!scrolling) {
        for (std::uint32_t y = h / 2; y < h / 2 + 24; ++y) {
            for (std::uint32_t x = (frame * 9) % (w / 2) + w / 4; x < (frame * 9) % (w / 2) + w / 4 + 120; ++x) {
                std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
                p[0] = 0x30, p[1] = 0x80, p[2] = 0xe0;
            }
        }
    }
    return rgba;
}

void BM_ConvertExact(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
    const auto rgba = desktop(w, h, 0);
    for (auto _ : state) {
        I420Picture p = screen_share::rgba_to_i420(rgba.data(), w * 4, w, h);
        benchmark::DoNotOptimize(p.data.data());
    }
}

void BM_ConvertLibyuv(benchmark::State& state) {
    const auto w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto rgba = desktop(w, h, 0);
    for (auto _ : state) {
        // Same work as the exact path: a fresh output buffer per picture.
        std::vector<std::uint8_t> out(std::size_t(w) * h * 3 / 2);
        libyuv::ABGRToI420(rgba.data(), w * 4, out.data(), w, out.data() + w * h, w / 2,
                           out.data() + w * h + (w / 2) * (h / 2), w / 2, w, h);
        benchmark::DoNotOptimize(out.data());
    }
}

// Both conversions timed in one run; the counter is exact / libyuv (target: at most 2).
void BM_ConvertRatio(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
    const auto rgba = desktop(w, h, 0);
    std::chrono::nanoseconds exact{0}, yuv{0};
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        I420Picture p = screen_share::rgba_to_i420(rgba.data(), w * 4, w, h);
        auto t1 = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> out(std::size_t(w) * h * 3 / 2);
        libyuv::ABGRToI420(rgba.data(), int(w) * 4, out.data(), int(w), out.data() + w * h, int(w / 2),
                           out.data() + w * h + (w / 2) * (h / 2), int(w / 2), int(w), int(h));
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(p.data.data());
        benchmark::DoNotOptimize(out.data());
        exact += t1 - t0;
        yuv += t2 - t1;
    }
    state.counters["exact_ms"] = double(exact.count()) / 1e6 / double(state.iterations());
    state.counters["libyuv_ms"] = double(yuv.count()) / 1e6 / double(state.iterations());
    state.counters["ratio"] = double(exact.count()) / double(yuv.count());
}

// Encode time per picture. range(2): 0 = P frames of scrolling text, 1 = every picture forced
// key, 2 = the loop's rule from a fresh encoder (one key frame, then every thirtieth), 3 = P
// frames of a static screen with one small moving block.
void BM_Encode(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
    const int mode = static_cast<int>(state.range(2));
    constexpr unsigned kFrames = 8;
    std::vector<I420Picture> pictures;
    for (unsigned f = 0; f < kFrames; ++f) {
        const auto rgba = desktop(w, h, f, mode != 3);
        pictures.push_back(screen_share::rgba_to_i420(rgba.data(), w * 4, w, h));
    }
    auto created = screen_share::H264Encoder::create(w, h);
    auto encoder = std::move(created.value());
    std::uint64_t n = 0, bytes = 0, keys = 0;
    for (auto _ : state) {
        ++n;
        const bool key = mode == 1 || (mode == 2 ? screen_share::forced_key_frame(n) : n == 1);
        auto encoded = encoder->encode(pictures[n % kFrames], key);
        const auto& stream = encoded.value();
        bytes += stream.size();
        keys += key;
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["KB_per_frame"] = double(bytes) / 1024.0 / double(state.iterations());
    state.counters["Mbit_per_s_at_30fps"] = double(bytes) * 8 * 30 / 1e6 / double(state.iterations());
}

// A viewer that is always connected and takes every sample.
class CountingTrack final : public screen_share::webrtc::H264SampleTrack {
public:
    const std::string& id() const override { return id_; }
    const std::string& stream_id() const override { return id_; }
    base::Result<> write_sample(std::vector<std::uint8_t>, std::chrono::nanoseconds,
                                std::chrono::system_clock::time_point) override {
        samples.fetch_add(1);
        return base::done();
    }
    bool take_key_frame_request() override { return false; }
    bool connected() const override { return true; }
    std::atomic<std::uint64_t> samples{0};

private:
    std::string id_ = "bench";
};

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The capture side as X11 delivers it (B,G,R,pad rows) at 30 frames per second of scrolling text,
// through the share frame handler and queue into the encoder loop. After two seconds of warm-up
// (encoder set-up, the first key frame) it counts for ten seconds: frames encoded per second
// against the 30 offered, and CPU time per encoded frame, of all threads and of the capture
// thread (the handler) apart. CPU time per frame stays comparable on a loaded machine, where the
// frame rate does not.
void BM_SharePipeline(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
    constexpr unsigned kFrames = 8;
    std::vector<std::vector<std::uint8_t>> pictures;
    for (unsigned f = 0; f < kFrames; ++f) {
        auto picture = desktop(w, h, f);
        for (std::size_t i = 0; i < picture.size(); i += 4) std::swap(picture[i], picture[i + 2]);
        pictures.push_back(std::move(picture));
    }
    constexpr auto kInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
    constexpr unsigned kWarmUp = 60, kCounted = 300;
    for (auto _ : state) {
        auto [sender, receiver] = screen_share::FrameQueue::create();
        auto running = std::make_shared<std::atomic<bool>>(true);
        auto track = std::make_shared<CountingTrack>();
        std::thread encoder([&, receiver = std::move(receiver)]() mutable {
            screen_share::run_encoder_loop(std::move(receiver), track, running);
        });
        auto handler = screen_share::share_frame_handler(std::make_shared<screen_share::FrameQueue::Sender>(std::move(sender)), running);
        double cpu0 = 0, capture0 = 0;
        std::uint64_t samples0 = 0;
        auto counted_from = std::chrono::steady_clock::now();
        const auto start = counted_from;
        for (unsigned n = 0; n < kWarmUp + kCounted; ++n) {
            std::this_thread::sleep_until(start + n * kInterval);
            if (n == kWarmUp) {
                cpu0 = process_cpu_seconds(), capture0 = thread_cpu_seconds(), samples0 = track->samples.load();
                counted_from = std::chrono::steady_clock::now();
            }
            const capture::MappedFrame frame{pictures[n % kFrames].data(), w, h, std::size_t(w) * 4, capture::PixelOrder::bgra};
            handler(frame);
        }
        const double capture_cpu = thread_cpu_seconds() - capture0;
        const double cpu = process_cpu_seconds() - cpu0;
        const double samples = double(track->samples.load() - samples0);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - counted_from).count();
        running->store(false);
        handler = nullptr;  // closes the queue
        encoder.join();
        double load[3] = {};
        getloadavg(load, 3);
        state.counters["fps"] = samples / wall;
        state.counters["cpu_ms_per_frame"] = cpu * 1000 / samples;
        state.counters["capture_ms_per_frame"] = capture_cpu * 1000 / samples;
        state.counters["load1"] = load[0];
    }
}

void sizes(benchmark::internal::Benchmark* b) {
    for (auto [w, h] : {std::pair{1280, 720}, {1920, 1080}, {2560, 1440}}) b->Args({w, h});
}
void encode_sizes(benchmark::internal::Benchmark* b) {
    for (int mode : {0, 3, 1}) {
        for (auto [w, h] : {std::pair{1280, 720}, {1920, 1080}, {2560, 1440}}) b->Args({w, h, mode});
    }
}
void rule_sizes(benchmark::internal::Benchmark* b) {
    for (auto [w, h] : {std::pair{1280, 720}, {1920, 1080}, {2560, 1440}}) b->Args({w, h, 2});
}

}  // namespace

BENCHMARK(BM_ConvertExact)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertLibyuv)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertRatio)->Apply(sizes)->Unit(benchmark::kMillisecond);
// The encoder's own threads do part of the work: frame rates are per second of wall time.
BENCHMARK(BM_Encode)->Apply(encode_sizes)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// The first 60 pictures after an encoder (re)init, as the loop encodes them.
BENCHMARK(BM_Encode)->Apply(rule_sizes)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();
BENCHMARK(BM_SharePipeline)->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
