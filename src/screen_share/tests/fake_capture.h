/*
 * Stands in for the real capture platform: start() notes the request and returns a Session whose
 * thread calls the frame handler. Sessions share the platform's live counter by reference, so the
 * platform must outlive them. A handler that returns false ends the frames, but the session counts
 * as live until it is destroyed.
 */
#pragma once
// A capture platform for tests: each started session delivers synthetic frames from its own
// thread at a fixed interval until stopped or told to halt.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/capture_platform.h"

namespace screen_share::testing {

struct FakeSource {
    std::uint32_t width = 64;
    std::uint32_t height = 48;
    std::size_t row_pitch = 0;  // 0: width * 4
    std::chrono::milliseconds interval{10};
};

class FakeCapturePlatform final : public capture::CapturePlatform {
public:
    explicit FakeCapturePlatform(FakeSource source = {}) : source_(source) {}

    std::vector<capture::MonitorInfo> monitors() override { return {}; }
    std::vector<capture::WindowInfo> windows() override { return {}; }

    capture::StartResult start(capture::SourceKind kind, std::uint64_t handle, capture::FrameCallback on_frame) override {
        {
            // Guards the list alone, and is released before the session and its thread are
            // created. Refused starts are recorded too.
            std::lock_guard lock(mutex_);
            starts_.push_back({kind, handle});
        }
        if (handle == kMissingHandle) return base::fail("no such source");
        return std::unique_ptr<capture::CaptureSession>(new Session(source_, std::move(on_frame), live_sessions_));
    }

    struct Start {
        capture::SourceKind kind;
        std::uint64_t handle;
    };
    std::vector<Start> starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    int live_sessions() const { return live_sessions_.load(); }

    static constexpr std::uint64_t kMissingHandle = 404;

private:
    class Session final : public capture::CaptureSession {
    public:
        Session(FakeSource source, capture::FrameCallback on_frame, std::atomic<int>& live)
            : live_(live), picture_size_{source.width, source.height} {
            ++live_;
            thread_ = std::thread([this, source, on_frame = std::move(on_frame)]() mutable {
                const std::size_t pitch = source.row_pitch ? source.row_pitch : source.width * 4;
                std::vector<std::uint8_t> pixels(pitch * source.height);
                for (std::uint32_t n = 0; !halted_; ++n) {
                    // Neighbouring frames differ in every byte, by 13 modulo 256: byte 40 of frame
                    // 3 is 280 + 39 = 319, stored as 63.
                    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + n * 13);
                    // Points into `pixels`, which the next round overwrites, so a handler must
                    // copy what it wants to keep.
                    capture::MappedFrame frame{pixels.data(), source.width, source.height, pitch};
                    if (!on_frame(frame)) break;
                    std::this_thread::sleep_for(source.interval);
                }
                on_frame = nullptr;  // like a real capture, drop the handler when it ends
            });
        }
        ~Session() override {
            stop();
            --live_;
        }
        // Returns once the thread has ended, which can take a whole interval because the sleep is
        // not interrupted. Must not be called from the frame handler, which runs on the thread
        // being joined. A second call does nothing more.
        void stop() override {
            halted_ = true;
            if (thread_.joinable()) thread_.join();
        }
        capture::Size picture_size() const override { return picture_size_; }

    private:
        std::atomic<bool> halted_{false};
        std::atomic<int>& live_;
        std::thread thread_;
        const capture::Size picture_size_;
    };

    FakeSource source_;
    std::mutex mutex_;
    std::vector<Start> starts_;  // guarded by mutex_
    std::atomic<int> live_sessions_{0};
};

}  // namespace screen_share::testing
