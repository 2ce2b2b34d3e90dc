#pragma once
// The share frame queue: one slot between the capture thread and the encoder thread. The sender
// offers without waiting and drops the frame when the slot is taken; the receiver waits. Dropping
// either end closes the queue; a frame already in the slot is still delivered.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace screen_share {

// RGBA, 8 bits per channel, rows without padding.
struct CapturedFrame {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class FrameQueue {
public:
    class Sender;
    class Receiver;
    static std::pair<Sender, Receiver> create();

    class Sender {
    public:
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) noexcept = default;
        ~Sender() { close(); }
        // False when the slot is full or the receiver is gone; the frame is then dropped.
        bool try_send(CapturedFrame&& frame) { return queue_ && queue_->try_send(std::move(frame)); }
        void close() {
            if (queue_) queue_->close();
            queue_.reset();
        }

    private:
        friend class FrameQueue;
        explicit Sender(std::shared_ptr<FrameQueue> q) : queue_(std::move(q)) {}
        std::shared_ptr<FrameQueue> queue_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        ~Receiver() {
            if (queue_) queue_->close();
        }
        // The next frame; empty once the queue is closed and drained.
        std::optional<CapturedFrame> receive() { return queue_ ? queue_->receive() : std::nullopt; }

    private:
        friend class FrameQueue;
        explicit Receiver(std::shared_ptr<FrameQueue> q) : queue_(std::move(q)) {}
        std::shared_ptr<FrameQueue> queue_;
    };

private:
    bool try_send(CapturedFrame&& frame) {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || slot_) return false;
            slot_ = std::move(frame);
        }
        ready_.notify_one();
        return true;
    }
    std::optional<CapturedFrame> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return slot_.has_value() || closed_; });
        std::optional<CapturedFrame> frame = std::move(slot_);
        slot_.reset();
        return frame;
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<CapturedFrame> slot_;  // guarded by mutex_
    bool closed_ = false;                // guarded by mutex_
};

inline std::pair<FrameQueue::Sender, FrameQueue::Receiver> FrameQueue::create() {
    auto queue = std::make_shared<FrameQueue>();
    return {Sender(queue), Receiver(queue)};
}

}  // namespace screen_share
