#pragma once
// The native sender's WebRTC layer: a peer connection with one H.264 video codec and a sample
// track that takes whole encoded frames. No media-framework types cross this interface; the
// implementation lives under platform/.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace screen_share::webrtc {

// A value or the layer's error text.
struct Error {
    Error(std::string t) : text(std::move(t)) {}  // NOLINT: implicit, so errors read as text
    Error(const char* t) : text(t) {}
    std::string text;
};
// (With T = std::string, spell failures as Error{...}.)
template <typename T>
using Result = std::variant<T, Error>;
// The error text of a failed result, else null.
template <typename T>
const std::string* error_of(const Result<T>& result) {
    const Error* error = std::get_if<Error>(&result);
    return error ? &error->text : nullptr;
}
// Empty on success, else the error text.
using Status = std::optional<std::string>;

struct IceServer {
    std::vector<std::string> urls;  // "stun:host:port" / "turn:host:port"
    std::string username;
    std::string credential;         // password credential
};

struct Configuration {
    std::vector<IceServer> ice_servers;
};

// The one video codec the connection offers. The codec declares no feedback itself; the default
// feedback set (NACK with retransmission, picture loss, RTCP reports, transport-wide congestion
// feedback) is registered on top by the connection.
struct VideoCodec {
    std::string mime_type = "video/H264";
    std::uint32_t clock_rate = 90000;
    std::uint16_t channels = 0;
    std::uint8_t payload_type = 102;
    std::string fmtp_line = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e033";
};

struct SessionDescription {
    std::string type;  // "offer", "answer", "pranswer", "rollback"
    std::string sdp;
};

struct IceCandidateInit {
    std::string candidate;
    std::optional<std::string> sdp_mid;
    std::optional<std::uint16_t> sdp_mline_index;
    std::optional<std::string> username_fragment;
};

enum class GatheringState { fresh, gathering, complete };

// A local video track fed with whole encoded H.264 access units (Annex B byte stream). Safe to
// use from any thread. Samples written while the track is not bound to a live connection go
// nowhere and still count as written.
class H264SampleTrack {
public:
    virtual ~H264SampleTrack() = default;
    virtual const std::string& id() const = 0;
    virtual const std::string& stream_id() const = 0;
    // Sends one access unit; the RTP clock advances by `duration`.
    virtual Status write_sample(std::vector<std::uint8_t> access_unit, std::chrono::nanoseconds duration,
                                std::chrono::system_clock::time_point timestamp) = 0;
    // True once after a viewer asked for a key frame (picture loss indication).
    virtual bool take_key_frame_request() = 0;
};

class PeerConnection {
public:
    virtual ~PeerConnection() = default;
    virtual Status add_track(const std::shared_ptr<H264SampleTrack>& track) = 0;
    // Called on the layer's own threads. Register before setting the local description.
    virtual void on_ice_gathering_state_change(std::function<void(GatheringState)> handler) = 0;
    virtual Result<SessionDescription> create_offer() = 0;
    virtual Status set_local_description(const SessionDescription& description) = 0;
    // The stack validates the description here.
    virtual Status set_remote_description(const SessionDescription& description) = 0;
    // Accepts the candidate line with or without its "candidate:" prefix; an empty line ends the
    // remote candidates. Refused while no remote description is set.
    virtual Status add_ice_candidate(const IceCandidateInit& candidate) = 0;
    // The pending local description if any, else the current one, with the local candidates
    // gathered so far written into its SDP.
    virtual std::optional<SessionDescription> local_description() = 0;
};

// Builds a connection that offers exactly `codec` with the default feedback set.
Result<std::shared_ptr<PeerConnection>> create_peer_connection(const Configuration& configuration,
                                                               const VideoCodec& codec);
// A sample track with the given codec capability ("video/H264", 90000, no format parameters).
std::shared_ptr<H264SampleTrack> create_h264_track(std::string id, std::string stream_id);

}  // namespace screen_share::webrtc
