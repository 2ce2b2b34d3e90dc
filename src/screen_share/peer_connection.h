#pragma once
// The native share sender's WebRTC layer: a peer connection with one H.264 video codec and a sample
// track that takes whole encoded frames. No media-framework types cross this interface; the
// implementation lives under platform/, over the shared webrtcbin layer (rtc/).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "rtc/signalling.h"

namespace screen_share::webrtc {

// The H.264 profile-level-id the connection offers and the encoder's stream declares: constrained
// baseline (42 e0), level 5.1 (33).
inline constexpr std::uint8_t kH264ProfileLevel[3] = {0x42, 0xe0, 0x33};
// The same as the six hex digits of an fmtp line ("42e033").
inline std::string profile_level_id_text() {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : kH264ProfileLevel) {
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

using rtc::Configuration;
using rtc::GatheringState;
using rtc::IceCandidateInit;
using rtc::IceServer;
using rtc::SessionDescription;

// The one video codec the connection offers. The codec declares no feedback itself; the default
// feedback set (NACK with retransmission, picture loss, RTCP reports, transport-wide congestion
// feedback) is registered on top by the connection.
struct VideoCodec {
    std::string mime_type = "video/H264";
    std::uint32_t clock_rate = 90000;
    std::uint16_t channels = 0;
    std::uint8_t payload_type = 102;
    std::string fmtp_line = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=" + profile_level_id_text();
};

// A local video track fed with whole encoded H.264 access units (Annex B byte stream). Safe to
// use from any thread. Samples written while the track is not bound to a live connection go
// nowhere and still count as written.
class H264SampleTrack {
public:
    virtual ~H264SampleTrack() = default;
    virtual const std::string& id() const = 0;
    virtual const std::string& stream_id() const = 0;
    // Sends one access unit; the RTP clock advances by `duration`.
    virtual base::Result<> write_sample(std::vector<std::uint8_t> access_unit, std::chrono::nanoseconds duration,
                                std::chrono::system_clock::time_point timestamp) = 0;
    // True once after a viewer asked for a key frame (picture loss indication).
    virtual bool take_key_frame_request() = 0;
    // True while the track's connection to a viewer is up. Until then the encoder has nobody to
    // encode for and writes nothing.
    virtual bool connected() const = 0;
};

class PeerConnection {
public:
    virtual ~PeerConnection() = default;
    virtual base::Result<> add_track(const std::shared_ptr<H264SampleTrack>& track) = 0;
    // Called on the layer's own threads. Register before setting the local description.
    virtual void on_ice_gathering_state_change(std::function<void(GatheringState)> handler) = 0;
    virtual base::Result<SessionDescription> create_offer() = 0;
    virtual base::Result<> set_local_description(const SessionDescription& description) = 0;
    // The stack validates the description here.
    virtual base::Result<> set_remote_description(const SessionDescription& description) = 0;
    // Accepts the candidate line with or without its "candidate:" prefix; an empty line ends the
    // remote candidates. Refused while no remote description is set.
    virtual base::Result<> add_ice_candidate(const IceCandidateInit& candidate) = 0;
    // The pending local description if any, else the current one, with the local candidates
    // gathered so far written into its SDP.
    virtual std::optional<SessionDescription> local_description() = 0;
};

// Builds a connection that offers exactly `codec` with the default feedback set.
base::Result<std::shared_ptr<PeerConnection>> create_peer_connection(const Configuration& configuration,
                                                                     const VideoCodec& codec);
// A sample track with the given codec capability ("video/H264", 90000, no format parameters).
std::shared_ptr<H264SampleTrack> create_h264_track(std::string id, std::string stream_id);

}  // namespace screen_share::webrtc
