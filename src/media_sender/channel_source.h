#pragma once
// The music source of one voice channel: the file decoded and encoded to Opus once, paced in real
// time, and fanned out to every listener's send-only connection. Pause and seek act on the source;
// listeners' connections are not touched. No media-framework types cross this interface; the
// implementation lives under platform/, over the shared webrtcbin layer (rtc/).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "rtc/signalling.h"

namespace media_sender {

struct SourceSettings {
    std::string file;
    std::uint32_t bitrate = 128000;
    int channels = 2;
};

// Told on the source's own threads: "ended", or "error" with a text. At most one of them.
using SourceEvent = std::function<void(const std::string& event, const std::optional<std::string>& error)>;

class ChannelSource {
public:
    // Opens and pre-rolls the file (paused at `position_ms`).
    static base::Result<std::unique_ptr<ChannelSource>> open(const SourceSettings& settings, std::int64_t position_ms,
                                                             SourceEvent on_event);
    virtual ~ChannelSource() = default;

    // The length of the track; 0 when the file does not say.
    virtual std::int64_t duration_ms() const = 0;
    virtual base::Result<> play() = 0;
    virtual base::Result<> pause() = 0;
    virtual base::Result<> seek(std::int64_t position_ms) = 0;

    // A new connection for `key` (replacing one of the same key); returns its offer.
    virtual base::Result<std::string> add_listener(const std::string& key, const rtc::Configuration& configuration) = 0;
    virtual base::Result<> answer(const std::string& key, const std::string& sdp) = 0;
    virtual base::Result<> add_candidate(const std::string& key, const rtc::IceCandidateInit& candidate) = 0;
    virtual base::Result<> remove_listener(const std::string& key) = 0;
};

}  // namespace media_sender
