#pragma once
// Shared pieces of the pipeline tests: a track that records samples, frame makers, log capture.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "screen_share/feed/frame_queue.h"
#include "screen_share/peer_connection.h"

namespace screen_share::testing {

// The error text of a result, nullopt on success, so one expectation compares either outcome.
template <typename T>
std::optional<std::string> failure(const base::Result<T>& result) {
    if (result) return std::nullopt;
    return result.error();
}

class RecordingTrack final : public webrtc::H264SampleTrack {
public:
    struct Sample {
        std::vector<std::uint8_t> data;
        std::chrono::nanoseconds duration;
    };
    const std::string& id() const override { return id_; }
    const std::string& stream_id() const override { return id_; }
    base::Result<> write_sample(std::vector<std::uint8_t> data, std::chrono::nanoseconds duration,
                              std::chrono::system_clock::time_point) override {
        std::lock_guard lock(mutex_);
        samples_.push_back({std::move(data), duration});
        if (request_key_frame_after_ == samples_.size()) key_frame_requested_ = true;
        return base::done();
    }
    bool take_key_frame_request() override {
        std::lock_guard lock(mutex_);
        return std::exchange(key_frame_requested_, false);
    }
    bool connected() const override {
        std::lock_guard lock(mutex_);
        return connected_;
    }
    void set_connected(bool connected) {
        std::lock_guard lock(mutex_);
        connected_ = connected;
    }
    // Simulates a viewer's picture loss indication right after sample `n` was sent.
    void request_key_frame_after(std::size_t n) {
        std::lock_guard lock(mutex_);
        request_key_frame_after_ = n;
    }
    std::vector<Sample> samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }

private:
    std::string id_ = "test";
    mutable std::mutex mutex_;
    std::vector<Sample> samples_;
    std::size_t request_key_frame_after_ = 0;
    bool key_frame_requested_ = false;
    bool connected_ = true;
};

// NAL unit types present in an Annex B stream.
inline std::vector<int> nal_types(const std::vector<std::uint8_t>& s) {
    std::vector<int> types;
    for (std::size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) types.push_back(s[i + 3] & 0x1f);
    }
    return types;
}
inline bool is_idr(const std::vector<std::uint8_t>& s) {
    const auto t = nal_types(s);
    return std::find(t.begin(), t.end(), 5) != t.end();
}

// A picture with a bar that moves with `n`, so consecutive frames differ a little.
inline CapturedFrame moving_bar(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
    CapturedFrame f{std::vector<std::uint8_t>(std::size_t(w) * h * 4, 40), w, h};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = (n * 3) % w; x < std::min(w, (n * 3) % w + 6); ++x) {
            std::uint8_t* p = &f.rgba[(std::size_t(y) * w + x) * 4];
            p[0] = 250, p[1] = 200, p[2] = 10;
        }
    }
    return f;
}

// Sends every frame, waiting for the slot to be free (a patient producer, unlike the capture).
inline void send_all(FrameQueue::Sender& sender, std::vector<CapturedFrame> frames) {
    for (auto& f : frames) {
        while (!sender.try_send(std::move(f))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Turns the info lines on for this scope and collects standard error.
class LogCapture {
public:
    LogCapture() {
        setenv("ZORVANE_LOG", "info", 1);
        zlog::configure_from_env();
        ::testing::internal::CaptureStderr();
    }
    std::string finish() {
        std::string text = ::testing::internal::GetCapturedStderr();
        unsetenv("ZORVANE_LOG");
        zlog::configure_from_env();
        return text;
    }
};

inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace screen_share::testing
