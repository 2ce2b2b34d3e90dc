/*
 * Keeps byte messages and their arrival times in two parallel lists, so tests can check content,
 * order and spacing. One mutex covers all state, because sends may come from a capture thread
 * while the test thread reads.
 */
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
        // A late message is counted but still recorded, so a test can see both that it came and
        // what it held.
        if (closed_) ++sent_after_close_;
        messages_.push_back(std::move(message));
        times_.push_back(std::chrono::steady_clock::now());
    }
    // Stays true after close, so a sender that relies on this answer alone would be caught by the
    // late count.
    bool open() const override { return true; }
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    int sent_after_close() const {
        std::lock_guard lock(mutex_);
        return sent_after_close_;
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }
    std::vector<bridge::Bytes> messages() const {
        std::lock_guard lock(mutex_);
        // Returns a copy, which the caller can examine without the lock while more messages
        // arrive.
        return messages_;
    }
    std::vector<std::chrono::steady_clock::time_point> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    mutable std::mutex mutex_;  // guards everything below
    std::vector<bridge::Bytes> messages_;
    std::vector<std::chrono::steady_clock::time_point> times_;
    bool closed_ = false;
    int sent_after_close_ = 0;
};

}  // namespace capture::testing
