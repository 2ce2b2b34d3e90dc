#pragma once
// The WebRTC layer the native senders share: one webrtcbin in a pipeline of its own with the
// signalling operations (offer, descriptions, candidates) and the states a sender watches. What a
// sender feeds into it (an H.264 or an Opus payloader) is the sender's business: it adds its
// elements to pipeline() and hands the payloader to link_sendonly().
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/result.h"
#include "rtc/platform/gst/gst_handles.h"
#include "rtc/signalling.h"
#include "rtc/warm_up.h"

namespace rtc {


class WebrtcbinPeer {
public:
    // `logger` names the sender in the pipeline's warnings and the state traces.
    static base::Result<std::unique_ptr<WebrtcbinPeer>> create(const Configuration& configuration,
                                                               const zlog::Logger& logger);
    ~WebrtcbinPeer();
    WebrtcbinPeer(const WebrtcbinPeer&) = delete;
    WebrtcbinPeer& operator=(const WebrtcbinPeer&) = delete;

    GstElement* pipeline() const { return pipeline_.get(); }

    // Links the payloader's source pad to a new send-only transceiver that prefers `codec_caps`,
    // names the media stream `stream_id`, and sets the pipeline playing. With `nack`, lost packets
    // are resent on a retransmission stream of their own (video only: browsers refuse one for audio).
    base::Result<> link_sendonly(GstElement* payloader, GstCaps* codec_caps, const std::string& stream_id, bool nack);

    // Called on webrtcbin's threads. Register before setting the local description.
    void on_ice_gathering_state_change(std::function<void(GatheringState)> handler);
    base::Result<SessionDescription> create_offer();
    base::Result<> set_local_description(const SessionDescription& description);
    // The stack validates the description here.
    base::Result<> set_remote_description(const SessionDescription& description);
    // Accepts the candidate line with or without its "candidate:" prefix; an empty line ends the
    // remote candidates. Refused while no remote description is set.
    base::Result<> add_ice_candidate(const IceCandidateInit& candidate);
    // The pending local description if any, else the current one, with the local candidates
    // gathered so far written into its SDP.
    std::optional<SessionDescription> local_description();
    // True while ICE and DTLS are connected.
    std::shared_ptr<const std::atomic<bool>> connection_up() const { return connection_up_; }

private:
    struct SignalState;
    WebrtcbinPeer(gst::ObjectPtr<GstElement> pipeline, gst::ObjectPtr<GstElement> webrtc, const zlog::Logger& logger);
    base::Result<> set_description(const char* signal, const SessionDescription& description);
    static void on_gathering_state(GstElement* webrtc, GParamSpec*, gpointer data);
    static void on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data);

    const gst::ObjectPtr<GstElement> pipeline_;
    const gst::ObjectPtr<GstElement> webrtc_;  // also held by the pipeline
    const zlog::Logger logger_;
    SignalState* signal_state_;  // owned by the signal connections
    gulong gathering_signal_ = 0;
    gulong connection_signal_ = 0;
    std::shared_ptr<std::atomic<bool>> connection_up_ = std::make_shared<std::atomic<bool>>(false);
};

// Creates an offer, sets it as local description and waits (at most `wait`) for ICE gathering to
// finish; the local description then carries the candidates gathered.
base::Result<SessionDescription> offer_with_candidates(WebrtcbinPeer& peer, std::chrono::milliseconds wait);

}  // namespace rtc
