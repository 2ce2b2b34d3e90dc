#include "media_sender/platform/gst/listener_connection.h"

#include <chrono>
#include <thread>

#include <gst/app/gstappsrc.h>

#include "base/log.h"

namespace media_sender {
namespace {

using namespace rtc::gst;

constexpr zlog::Logger kLog{"media_sender::listener", "media"};
constexpr guint kOpusPayloadType = 111;
constexpr auto kGatheringWait = std::chrono::milliseconds(1500);
constexpr auto kCapsWait = std::chrono::seconds(2);
constexpr auto kCapsPoll = std::chrono::milliseconds(5);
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
    g_object_set(payloader.get(), "pt", kOpusPayloadType, nullptr);
    ObjectPtr<GstClock> clock(gst_system_clock_obtain());
    gst_pipeline_use_clock(GST_PIPELINE(peer->pipeline()), clock.get());
    gst_bin_add_many(GST_BIN(peer->pipeline()), source.get(), payloader.get(), nullptr);
    if (!gst_element_link(source.get(), payloader.get())) return base::fail("cannot link the Opus payloader");

    CapsPtr codec(gst_caps_from_string(("application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,"
                                        "encoding-params=(string)2,payload=" + std::to_string(kOpusPayloadType))
                                           .c_str()));
    if (auto linked = peer->link_sendonly(payloader.get(), codec.get(), "channel-music", false); !linked) {
        return base::fail(linked.error());
    }
    ObjectPtr<GstPad> payloader_src(gst_element_get_static_pad(payloader.get(), "src"));
    ObjectPtr<GstPad> track_pad(gst_pad_get_peer(payloader_src.get()));
    return std::shared_ptr<ListenerConnection>(
        new ListenerConnection(std::move(peer), std::move(source), std::move(track_pad)));
}

ListenerConnection::ListenerConnection(std::unique_ptr<rtc::WebrtcbinPeer> peer, ObjectPtr<GstElement> source,
                                       ObjectPtr<GstPad> track_pad)
    : peer_(std::move(peer)),
      source_(std::move(source)),
      track_pad_(std::move(track_pad)),
      connection_up_(peer_->connection_up()) {}

ListenerConnection::~ListenerConnection() = default;

base::Result<std::string> ListenerConnection::offer() {
    // webrtcbin names the track's SSRC in the offer only once the payloader's caps (which carry it)
    // have reached it; they come from the streaming thread just after the pipeline starts. A
    // receiver that routes packets by the SSRC it was told (a media server) drops a stream offered
    // without one, so the offer waits for them.
    const auto deadline = std::chrono::steady_clock::now() + kCapsWait;
    while (!gst_pad_has_current_caps(track_pad_.get()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kCapsPoll);
    }
    if (!gst_pad_has_current_caps(track_pad_.get())) {
        ZLOG(warn, kLog) << "the track's caps did not arrive: the offer names no SSRC";
    }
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
