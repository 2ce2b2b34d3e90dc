#pragma once
// A native share session: a peer connection with one H.264 track, the running flag the pipeline
// watches and the stop control of its capture. The operations are named after the prefixes of
// their error texts.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "screen_share/peer_connection.h"

namespace screen_share {

// Halts a running capture and waits for its thread.
class StopControl {
public:
    virtual ~StopControl() = default;
    virtual void stop() = 0;
};

struct CaptureControl {
    std::mutex mutex;
    std::unique_ptr<StopControl> stop;  // guarded by mutex
};

struct ShareSession {
    std::shared_ptr<webrtc::PeerConnection> peer_connection;
    std::shared_ptr<webrtc::H264SampleTrack> video_track;
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<CaptureControl> capture_control = std::make_shared<CaptureControl>();
    // Becomes ready with the sample count when the encoder loop has ended (set by start_capture).
    std::shared_future<std::uint64_t> encoder_done;
};

// The ICE servers of the native sender: the STUN URLs as one entry, the TURN URL with its user
// name and password credential as another. Empty parts are left out.
struct IceSettings {
    std::vector<std::string> stun_urls;
    std::string turn_url;
    std::string turn_username;
    std::string turn_credential;
};
webrtc::Configuration ice_configuration(const IceSettings& settings);

// The peer connection (H.264/90000/pt 102 with the default feedback set) and the track
// "screen-video" of stream "screen-share", added to it.
base::Result<std::shared_ptr<ShareSession>> create_session(const webrtc::Configuration& configuration);

// Creates an offer and sets it as local description; returns its description text.
base::Result<std::string> create_offer(ShareSession& session);

// Clears the running flag and stops the capture, waiting for its thread. The encoder loop ends by
// itself.
void stop_session(ShareSession& session);

// Hands memory the session's threads freed back to the system. Each thread allocates from an arena
// of its own, and the allocator keeps an ended thread's free memory unless asked.
void release_freed_memory();

// Description text: {"type": ..., "sdp": ...} in that order.
std::string description_text(const webrtc::SessionDescription& description);
base::Result<webrtc::SessionDescription> parse_description_text(const std::string& text);
base::Result<webrtc::IceCandidateInit> parse_candidate_text(const std::string& text);

}  // namespace screen_share
