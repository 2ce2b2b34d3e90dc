#include "capture/frame_stream.h"

namespace capture {

void FrameStream::stop_active_capture() {
    std::lock_guard lock(active_mutex_);
    // The session's thread never takes this lock, so joining it here cannot deadlock.
    if (auto session = std::move(active_)) session->stop();
}

void FrameStream::set_active_capture(SessionControl session) {
    std::lock_guard lock(active_mutex_);
    active_ = std::move(session);
}

void FrameStream::set_channel(bridge::ChannelPtr channel) {
    bridge::ChannelPtr replaced;
    {
        std::lock_guard lock(channel_mutex_);
        replaced = std::exchange(channel_, std::move(channel));
    }
    // A picture sent just before may still be on its way to the page: it must not arrive later.
    if (replaced) replaced->close();
}

void FrameStream::clear_channel() { set_channel(nullptr); }

std::optional<Bytes> encode_stream_picture(const std::uint8_t* pixels, Size size, PixelOrder order) {
    const Size target = size_within_width(size, stream_max_width);
    if (target == size) return encode_jpeg(pixels, size, stream_jpeg_quality, order);
    return encode_scaled_jpeg(pixels, size, target, stream_jpeg_quality, order);
}

bool FrameStream::publish(const std::uint8_t* pixels, Size size, PixelOrder order) {
    auto jpeg = encode_stream_picture(pixels, size, order);
    if (!jpeg) return false;
    {
        std::lock_guard lock(channel_mutex_);
        // A closed page just drops the message; the stream goes on.
        if (channel_) channel_->send_bytes(*jpeg);
    }
    std::lock_guard lock(latest_mutex_);
    latest_ = std::move(jpeg);
    return true;
}

std::optional<Bytes> FrameStream::latest_frame() const {
    std::lock_guard lock(latest_mutex_);
    return latest_;
}

}  // namespace capture
