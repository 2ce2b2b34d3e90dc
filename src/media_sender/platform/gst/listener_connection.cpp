#include "media_sender/platform/gst/listener_connection.h"

#include <chrono>

#include <gst/app/gstappsrc.h>

namespace media_sender {
namespace {

using namespace rtc::gst;

constexpr zlog::Logger kLog{"media_sender::listener", "media"};
constexpr guint kOpusPayloadType = 111;
constexpr auto kGatheringWait = std::chrono::milliseconds(1500);
// About a second of 20 ms packets: a stalled connection drops the oldest beyond that.
constexpr guint64 kMaxQueuedPackets = 50;

}  // namespace

base::Result<std::shared_ptr<ListenerConnection>> ListenerConnection::create(const rtc::Configuration& configuration,
                                                                             GstCaps* opus_caps) {
    auto created = rtc::WebrtcbinPeer::create(configuration, kLog);
    if (!created) return base::fail(created.error());
    std::unique_ptr<rtc::WebrtcbinPeer> peer = std::move(created.value());

    ObjectPtr<GstElement> source = make_element("appsrc");
    ObjectPtr<GstElement> payloader = make_element("rtpopuspay");
    if (!source || !payloader) return base::fail("missing GStreamer elements (appsrc, rtpopuspay)");
    g_object_set(source.get(), "caps", opus_caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "stream-type",
                 GST_APP_STREAM_TYPE_STREAM, nullptr);
    gst_app_src_set_max_buffers(GST_APP_SRC(source.get()), kMaxQueuedPackets);
    gst_app_src_set_leaky_type(GST_APP_SRC(source.get()), GST_APP_LEAKY_TYPE_DOWNSTREAM);
    // The offer names the stream's SSRC (a=ssrc): webrtcbin takes it from these caps at once, where
    // it would otherwise wait for the payloader's own to arrive and often offer none. A media server
    // maps incoming packets to their stream by it and drops those of an SSRC nobody named.
    const guint ssrc = g_random_int();
    g_object_set(payloader.get(), "pt", kOpusPayloadType, "ssrc", ssrc, nullptr);
    ObjectPtr<GstClock> clock(gst_system_clock_obtain());
    gst_pipeline_use_clock(GST_PIPELINE(peer->pipeline()), clock.get());
    gst_bin_add_many(GST_BIN(peer->pipeline()), source.get(), payloader.get(), nullptr);
    if (!gst_element_link(source.get(), payloader.get())) return base::fail("cannot link the Opus payloader");

    CapsPtr codec(gst_caps_from_string(("application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,"
                                        "encoding-params=(string)2,payload=" + std::to_string(kOpusPayloadType) +
                                        ",ssrc=(uint)" + std::to_string(ssrc))
                                           .c_str()));
    if (auto linked = peer->link_sendonly(payloader.get(), codec.get(), "channel-music", false); !linked) {
        return base::fail(linked.error());
    }
    return std::shared_ptr<ListenerConnection>(new ListenerConnection(std::move(peer), std::move(source)));
}

ListenerConnection::ListenerConnection(std::unique_ptr<rtc::WebrtcbinPeer> peer, ObjectPtr<GstElement> source)
    : peer_(std::move(peer)), source_(std::move(source)), connection_up_(peer_->connection_up()) {}

ListenerConnection::~ListenerConnection() = default;

base::Result<std::string> ListenerConnection::offer() {
    auto offer = rtc::offer_with_candidates(*peer_, kGatheringWait);
    if (!offer) return base::fail(offer.error());
    return offer.value().sdp;
}

base::Result<> ListenerConnection::answer(const std::string& sdp) {
    return peer_->set_remote_description({"answer", sdp});
}

base::Result<> ListenerConnection::add_candidate(const rtc::IceCandidateInit& candidate) {
    return peer_->add_ice_candidate(candidate);
}

void ListenerConnection::send(GstBuffer* packet, GstClockTime clock_time) {
    if (!connection_up_->load()) return;
    const GstClockTime base = gst_element_get_base_time(peer_->pipeline());
    if (clock_time < base) return;  // due before this connection began
    GstBuffer* copy = gst_buffer_copy(packet);  // shares the payload, own timestamps
    GST_BUFFER_PTS(copy) = clock_time - base;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(source_.get()), copy);
}

}  // namespace media_sender
