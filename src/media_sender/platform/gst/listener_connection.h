#pragma once
// One listener's send-only peer connection: the channel's Opus packets, payloaded for this
// listener only, into a webrtcbin of its own:
//   appsrc (audio/x-opus) ! rtpopuspay ! webrtcbin
// The pipeline plays from creation to destruction, whatever the channel's source does, so ICE,
// DTLS and RTCP stay up through pause and seek; a paused source simply sends no packets.
#include <memory>
#include <string>

#include "base/result.h"
#include "rtc/platform/gst/webrtcbin_peer.h"

namespace media_sender {

class ListenerConnection {
public:
    // `opus_caps`: the caps of the channel's encoded stream.
    static base::Result<std::shared_ptr<ListenerConnection>> create(const rtc::Configuration& configuration,
                                                                    GstCaps* opus_caps);
    ~ListenerConnection();

    // The offer, with every local candidate in it.
    base::Result<std::string> offer();
    base::Result<> answer(const std::string& sdp);
    base::Result<> add_candidate(const rtc::IceCandidateInit& candidate);

    // Sends one encoded packet due at `clock_time` on the shared system clock. Dropped while the
    // connection is not up. Called on the channel's streaming thread.
    void send(GstBuffer* packet, GstClockTime clock_time);

private:
    ListenerConnection(std::unique_ptr<rtc::WebrtcbinPeer> peer, rtc::gst::ObjectPtr<GstElement> source);

    const std::unique_ptr<rtc::WebrtcbinPeer> peer_;
    const rtc::gst::ObjectPtr<GstElement> source_;  // also held by the pipeline
    const std::shared_ptr<const std::atomic<bool>> connection_up_;
};

}  // namespace media_sender
