// The share sender over the shared webrtcbin layer. Each connection is a pipeline of its own:
//   appsrc (H.264 byte stream, whole access units) ! h264parse ! rtph264pay ! webrtcbin
// This file adds the H.264 branch and surfaces a viewer's picture-loss requests to the encoder.
#include <atomic>
#include <mutex>
#include <sstream>

#include <gst/app/gstappsrc.h>
#include <gst/rtp/rtp.h>

#include "rtc/platform/gst/webrtcbin_peer.h"
#include "screen_share/log.h"
#include "screen_share/peer_connection.h"

namespace screen_share::webrtc {
namespace {

using namespace rtc::gst;
constexpr const char* kTwccUri = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
constexpr guint kTwccExtensionId = 1;
constexpr guint64 kMaxQueuedSamples = 30;

// --- sample track -------------------------------------------------------------------------------

class GstH264Track final : public H264SampleTrack {
public:
    GstH264Track(std::string id, std::string stream_id) : id_(std::move(id)), stream_id_(std::move(stream_id)) {}
    ~GstH264Track() override { unbind(); }

    const std::string& id() const override { return id_; }
    const std::string& stream_id() const override { return stream_id_; }

    base::Result<> write_sample(std::vector<std::uint8_t> access_unit, std::chrono::nanoseconds duration,
                              std::chrono::system_clock::time_point) override {
        ObjectPtr<GstElement> source;
        GstClockTime pts = 0;
        {
            std::lock_guard lock(mutex_);
            if (!source_) return base::done();  // not bound: goes nowhere
            source.reset(GST_ELEMENT(gst_object_ref(source_.get())));
            pts = next_pts_;
            next_pts_ += static_cast<GstClockTime>(duration.count());
        }
        // The buffer takes the access unit's memory over rather than a copy of it.
        auto* owned_unit = new std::vector<std::uint8_t>(std::move(access_unit));
        GstBuffer* buffer = gst_buffer_new_wrapped_full(
            GST_MEMORY_FLAG_READONLY, owned_unit->data(), owned_unit->size(), 0, owned_unit->size(), owned_unit,
            [](gpointer unit) { delete static_cast<std::vector<std::uint8_t>*>(unit); });
        GST_BUFFER_PTS(buffer) = pts;
        GST_BUFFER_DTS(buffer) = pts;
        GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(duration.count());
        const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(source.get()), buffer);
        if (flow == GST_FLOW_OK) return base::done();
        if (flow == GST_FLOW_FLUSHING && !bound()) return base::done();  // connection went away meanwhile
        return base::fail(gst_flow_get_name(flow));
    }

    bool take_key_frame_request() override { return key_frame_requested_.exchange(false); }

    bool connected() const override {
        std::lock_guard lock(mutex_);
        return connection_up_ && connection_up_->load();
    }

    // The connection hands its source element and its connection state over while it lives.
    void bind(GstElement* source, std::shared_ptr<const std::atomic<bool>> connection_up) {
        ObjectPtr<GstElement> owned(GST_ELEMENT(gst_object_ref(source)));
        ObjectPtr<GstPad> pad(gst_element_get_static_pad(source, "src"));
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &GstH264Track::on_upstream_event,
                          new std::weak_ptr<std::atomic<bool>>(flag_), [](gpointer p) {
                              delete static_cast<std::weak_ptr<std::atomic<bool>>*>(p);
                          });
        std::lock_guard lock(mutex_);
        source_.swap(owned);  // a previous source is released after the lock
        connection_up_ = std::move(connection_up);
    }

    void unbind() {
        ObjectPtr<GstElement> old;
        std::lock_guard lock(mutex_);
        old.swap(source_);
        connection_up_.reset();
    }

private:
    bool bound() {
        std::lock_guard lock(mutex_);
        return source_ != nullptr;
    }

    // A viewer's picture loss indication reaches the source as an upstream force-key-unit event.
    static GstPadProbeReturn on_upstream_event(GstPad*, GstPadProbeInfo* info, gpointer user_data) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        const GstStructure* s = gst_event_get_structure(event);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_UPSTREAM && s && gst_structure_has_name(s, "GstForceKeyUnit")) {
            if (auto flag = static_cast<std::weak_ptr<std::atomic<bool>>*>(user_data)->lock()) {
                flag->store(true);
                ZLOG(debug, kLog) << "viewer asked for a key frame";
            }
        }
        return GST_PAD_PROBE_OK;
    }

    const std::string id_;
    const std::string stream_id_;
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool>& key_frame_requested_ = *flag_;
    mutable std::mutex mutex_;
    ObjectPtr<GstElement> source_;                            // guarded by mutex_
    std::shared_ptr<const std::atomic<bool>> connection_up_;  // guarded by mutex_
    GstClockTime next_pts_ = 0;                               // guarded by mutex_
};

// --- peer connection ----------------------------------------------------------------------------

class GstPeerConnection final : public PeerConnection {
public:
    GstPeerConnection(std::unique_ptr<rtc::WebrtcbinPeer> peer, VideoCodec codec)
        : peer_(std::move(peer)), codec_(std::move(codec)) {}

    ~GstPeerConnection() override {
        for (auto& track : tracks_) track->unbind();
    }

    base::Result<> add_track(const std::shared_ptr<H264SampleTrack>& track) override {
        auto gst_track = std::dynamic_pointer_cast<GstH264Track>(track);
        if (!gst_track) return base::fail("track of another implementation");

        ObjectPtr<GstElement> source = make_element("appsrc");
        ObjectPtr<GstElement> parser = make_element("h264parse");
        ObjectPtr<GstElement> payloader = make_element("rtph264pay");
        if (!source || !parser || !payloader) {
            return base::fail("missing GStreamer elements (appsrc, h264parse, rtph264pay)");
        }
        CapsPtr source_caps(gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au"));
        g_object_set(source.get(), "caps", source_caps.get(), "format", GST_FORMAT_TIME, "is-live", TRUE,
                     "stream-type", GST_APP_STREAM_TYPE_STREAM, nullptr);
        // A stalled connection must not queue pictures without end: keep about a second and drop
        // the oldest beyond that (the viewer then asks for a key frame).
        gst_app_src_set_max_bytes(GST_APP_SRC(source.get()), 0);  // key frames are larger than the default limit
        gst_app_src_set_max_buffers(GST_APP_SRC(source.get()), kMaxQueuedSamples);
        gst_app_src_set_leaky_type(GST_APP_SRC(source.get()), GST_APP_LEAKY_TYPE_DOWNSTREAM);
        // The offer names the stream's SSRC (a=ssrc): a media server forwarding many streams maps
        // incoming packets to their stream by it, and drops packets of an SSRC nobody named.
        const guint ssrc = g_random_int();
        g_object_set(payloader.get(), "pt", static_cast<guint>(codec_.payload_type), "config-interval", -1,
                     "aggregate-mode", 1 /* zero-latency */, "mtu", 1200u, "ssrc", ssrc, nullptr);
        if (ObjectPtr<GstRTPHeaderExtension> twcc{gst_rtp_header_extension_create_from_uri(kTwccUri)}) {
            gst_rtp_header_extension_set_id(twcc.get(), kTwccExtensionId);
            g_signal_emit_by_name(payloader.get(), "add-extension", twcc.get());
        }
        gst_bin_add_many(GST_BIN(peer_->pipeline()), source.get(), parser.get(), payloader.get(), nullptr);
        if (!gst_element_link_many(source.get(), parser.get(), payloader.get(), nullptr)) {
            return base::fail("cannot link the track");
        }
        CapsPtr codec_caps(codec_caps_text(ssrc));
        if (auto linked = peer_->link_sendonly(payloader.get(), codec_caps.get(), gst_track->stream_id(), true); !linked) {
            return linked;
        }
        gst_track->bind(source.get(), peer_->connection_up());
        tracks_.push_back(std::move(gst_track));
        return base::done();
    }

    void on_ice_gathering_state_change(std::function<void(GatheringState)> handler) override {
        peer_->on_ice_gathering_state_change(std::move(handler));
    }
    base::Result<SessionDescription> create_offer() override { return peer_->create_offer(); }
    base::Result<> set_local_description(const SessionDescription& description) override {
        return peer_->set_local_description(description);
    }
    base::Result<> set_remote_description(const SessionDescription& description) override {
        return peer_->set_remote_description(description);
    }
    base::Result<> add_ice_candidate(const IceCandidateInit& init) override { return peer_->add_ice_candidate(init); }
    std::optional<SessionDescription> local_description() override { return peer_->local_description(); }

private:
    GstCaps* codec_caps_text(guint ssrc) const {
        // Format parameters go in as caps fields in the order of the codec's fmtp line.
        std::string caps = "application/x-rtp,media=video,encoding-name=H264,payload=" +
                           std::to_string(codec_.payload_type) + ",clock-rate=" + std::to_string(codec_.clock_rate);
        std::istringstream params(codec_.fmtp_line);
        for (std::string param; std::getline(params, param, ';');) {
            const auto eq = param.find('=');
            if (eq == std::string::npos) continue;
            caps += "," + param.substr(0, eq) + "=(string)" + param.substr(eq + 1);
        }
        caps += ",rtcp-fb-nack=(boolean)true,rtcp-fb-nack-pli=(boolean)true,rtcp-fb-transport-cc=(boolean)true";
        caps += ",extmap-" + std::to_string(kTwccExtensionId) + "=(string)" + kTwccUri;
        caps += ",ssrc=(uint)" + std::to_string(ssrc);
        return gst_caps_from_string(caps.c_str());
    }

    const std::unique_ptr<rtc::WebrtcbinPeer> peer_;
    const VideoCodec codec_;
    std::vector<std::shared_ptr<GstH264Track>> tracks_;
};

}  // namespace

base::Result<std::shared_ptr<PeerConnection>> create_peer_connection(const Configuration& configuration,
                                                                     const VideoCodec& codec) {
    if (codec.mime_type != "video/H264") return base::fail("unsupported codec " + codec.mime_type);
    auto peer = rtc::WebrtcbinPeer::create(configuration, kLog);
    if (!peer) return base::fail(peer.error());
    return std::shared_ptr<PeerConnection>(std::make_shared<GstPeerConnection>(std::move(peer.value()), codec));
}

std::shared_ptr<H264SampleTrack> create_h264_track(std::string id, std::string stream_id) {
    return std::make_shared<GstH264Track>(std::move(id), std::move(stream_id));
}

}  // namespace screen_share::webrtc
