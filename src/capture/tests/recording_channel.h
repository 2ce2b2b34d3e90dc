#pragma once
// A frame channel that records what it was sent, with the time of each message.
#include <chrono>
#include <mutex>
#include <vector>

#include "bridge/command.h"

namespace capture::testing {

class RecordingChannel final : public bridge::Channel {
public:
    void send_json(const bridge::Json&) override {}
    void send_bytes(bridge::Bytes message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
        times_.push_back(std::chrono::steady_clock::now());
    }
    bool open() const override { return true; }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }
    std::vector<bridge::Bytes> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::chrono::steady_clock::time_point> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    mutable std::mutex mutex_;  // guards both lists
    std::vector<bridge::Bytes> messages_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

}  // namespace capture::testing
