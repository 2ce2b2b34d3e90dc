#pragma once
// The share frame queue: one slot between the capture thread and the encoder thread. The sender
// offers without waiting and drops the frame when the slot is taken; the receiver waits. Dropping
// either end closes the queue; a frame already in the slot is still delivered.
// The receiver hands each frame's pixel memory back once it has converted it, and the sender's
// next frame is packed into that memory: a 1080p share then neither allocates nor has the kernel
// clear 8 MB per frame.
#include <chrono>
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
        // True while the slot is free and the receiver there. Only the sender fills the slot, so a
        // frame sent right after this finds it still free (or the queue closed).
        bool has_room() { return queue_ && queue_->has_room(); }
        // Pixel memory the receiver gave back (empty when there is none) for the next frame.
        std::vector<std::uint8_t> take_spare() { return queue_ ? queue_->take_spare() : std::vector<std::uint8_t>{}; }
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
        // The next frame if one comes within `timeout`; empty on a timeout or once closed and drained.
        std::optional<CapturedFrame> receive_for(std::chrono::nanoseconds timeout) {
            return queue_ ? queue_->receive(timeout) : std::nullopt;
        }
        // True once the queue is closed and its last frame taken.
        bool finished() { return !queue_ || queue_->finished(); }
        // Hands a received frame's pixel memory back to the sender.
        void give_back(std::vector<std::uint8_t>&& pixels) {
            if (queue_) queue_->give_back(std::move(pixels));
        }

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
    std::optional<CapturedFrame> receive(std::optional<std::chrono::nanoseconds> timeout = std::nullopt) {
        std::unique_lock lock(mutex_);
        const auto arrived = [this] { return slot_.has_value() || closed_; };
        if (timeout) {
            ready_.wait_for(lock, *timeout, arrived);
        } else {
            ready_.wait(lock, arrived);
        }
        std::optional<CapturedFrame> frame = std::move(slot_);
        slot_.reset();
        return frame;
    }
    bool finished() {
        std::lock_guard lock(mutex_);
        return closed_ && !slot_;
    }
    bool has_room() {
        std::lock_guard lock(mutex_);
        return !closed_ && !slot_;
    }
    std::vector<std::uint8_t> take_spare() {
        std::lock_guard lock(mutex_);
        return std::exchange(spare_, {});
    }
    void give_back(std::vector<std::uint8_t>&& pixels) {
        std::vector<std::uint8_t> dropped;  // freed after the lock
        std::lock_guard lock(mutex_);
        if (!closed_) dropped = std::exchange(spare_, std::move(pixels));
    }
    void close() {
        std::vector<std::uint8_t> spare;  // freed after the lock
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            spare.swap(spare_);
        }
        ready_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<CapturedFrame> slot_;  // guarded by mutex_
    std::vector<std::uint8_t> spare_;     // guarded by mutex_
    bool closed_ = false;                // guarded by mutex_
};

inline std::pair<FrameQueue::Sender, FrameQueue::Receiver> FrameQueue::create() {
    auto queue = std::make_shared<FrameQueue>();
    return {Sender(queue), Receiver(queue)};
}

}  // namespace screen_share
