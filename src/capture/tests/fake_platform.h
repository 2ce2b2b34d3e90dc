/*
 * Stands in for a real capture backend in tests. Starting a known handle creates a session whose
 * thread builds the picture once and then hands the same buffer to the callback until the callback
 * declines, the frame limit is reached or stop is called. Sessions and platform share one atomic
 * counter, through which tests see whether captures have ended. The source table has no lock, so
 * fill it before starting sessions from other threads.
 */
#pragma once
// A capture platform whose sources are scripted: each session delivers a fixed picture every
// `interval` on its own thread until stopped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "capture/capture_platform.h"

namespace capture::testing {

struct FakeSource {
    std::uint32_t width = 4;
    std::uint32_t height = 2;
    // Must be at least width * 4, or the rows written by picture would overlap and the last would
    // pass the buffer's end.
    std::size_t row_pitch = 16;  // may exceed width * 4
    std::chrono::milliseconds interval{10};
    int max_frames = -1;  // -1: until stopped
    PixelOrder order = PixelOrder::rgba;
    // Pixel (x, y) is red x, green y, blue 0x77 (alpha 255, or padding 0 in BGRA); padding bytes
    // between rows are 0xEE.
};

class FakePlatform final : public CapturePlatform {
public:
    std::vector<MonitorInfo> monitor_list;
    std::vector<WindowInfo> window_list;
    std::map<std::uint64_t, FakeSource> sources;  // by handle; others fail to start

    std::vector<MonitorInfo> monitors() override { return monitor_list; }
    std::vector<WindowInfo> windows() override { return window_list; }

    StartResult start(SourceKind, std::uint64_t handle, FrameCallback on_frame) override {
        // The kind is ignored, so a monitor and a window with the same handle share one entry.
        auto it = sources.find(handle);
        if (it == sources.end()) return base::fail("no such source");
        return std::unique_ptr<CaptureSession>(std::make_unique<Session>(it->second, std::move(on_frame), running_));
    }

    int running_sessions() const { return running_->load(); }

    static std::vector<std::uint8_t> picture(const FakeSource& source) {
        std::vector<std::uint8_t> pixels(source.row_pitch * source.height, 0xEE);
        for (std::uint32_t y = 0; y < source.height; ++y) {
            for (std::uint32_t x = 0; x < source.width; ++x) {
                auto* p = pixels.data() + y * source.row_pitch + x * 4;
                const bool rgba = source.order == PixelOrder::rgba;
                // Coordinates are cut to a byte, so column 256 looks like column 0 again.
                p[rgba ? 0 : 2] = static_cast<std::uint8_t>(x);
                p[1] = static_cast<std::uint8_t>(y);
                p[rgba ? 2 : 0] = 0x77;
                p[3] = rgba ? 0xFF : 0;
            }
        }
        return pixels;
    }

private:
    class Session final : public CaptureSession {
    public:
        Session(FakeSource source, FrameCallback on_frame, std::shared_ptr<std::atomic<int>> running)
            : running_(std::move(running)), picture_size_{source.width, source.height} {
            // Counted before the thread exists, so a session is visible as soon as start returns.
            ++*running_;
            thread_ = std::thread([this, source, on_frame = std::move(on_frame)] {
                const auto pixels = picture(source);
                for (int n = 0; source.max_frames < 0 || n < source.max_frames; ++n) {
                    // The callback runs without the lock, so stop can set its flag while a frame
                    // is being handled.
                    if (!on_frame(MappedFrame{pixels.data(), source.width, source.height, source.row_pitch, source.order})) {
                        break;
                    }
                    std::unique_lock lock(mutex_);
                    // Waiting on the condition lets stop cut a long interval short.
                    if (stop_cv_.wait_for(lock, source.interval, [&] { return stopping_; })) break;
                }
                // Reached by every exit from the loop, so a session that hit its frame limit no
                // longer counts although its object still exists.
                --*running_;
            });
        }
        ~Session() override { stop(); }
        Size picture_size() const override { return picture_size_; }
        void stop() override {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            stop_cv_.notify_all();
            // Waits for a callback in progress, so none runs after stop returns. It must not be
            // called from the callback itself, since a thread cannot join itself.
            if (thread_.joinable()) thread_.join();
        }

    private:
        std::shared_ptr<std::atomic<int>> running_;
        const Size picture_size_;
        std::mutex mutex_;
        std::condition_variable stop_cv_;
        bool stopping_ = false;  // guarded by mutex_
        std::thread thread_;
    };

    std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace capture::testing
