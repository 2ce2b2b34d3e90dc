// The sender layer over GStreamer's webrtcbin. Each connection is a pipeline of its own:
//   appsrc (H.264 byte stream, whole access units) ! h264parse ! rtph264pay ! webrtcbin
// webrtcbin does ICE, DTLS-SRTP, RTCP and NACK/RTX; this file adds what it leaves to its user:
// results for candidates, refusal of candidates before the remote description, and picture-loss
// requests surfaced to the encoder.
#include <algorithm>
#include <atomic>
#include <cctype>

#include <ifaddrs.h>
#include <net/if.h>
#include <mutex>
#include <sstream>

#include <gst/app/gstappsrc.h>
#include <gst/rtp/rtp.h>

#include "base/log.h"
#include "screen_share/platform/gst/gst_handles.h"
#include "screen_share/webrtc/peer_connection.h"

namespace screen_share::gst {

bool ensure_initialised(std::string& error) {
    static std::once_flag once;
    static std::string init_error;
    std::call_once(once, [] {
        GError* raw = nullptr;
        if (!gst_init_check(nullptr, nullptr, &raw)) {
            ErrorPtr e(raw);
            init_error = e ? e->message : "gst_init failed";
        }
    });
    error = init_error;
    return init_error.empty();
}

}  // namespace screen_share::gst

namespace screen_share::webrtc {
namespace {

using namespace screen_share::gst;
constexpr const char* kLog = "app_lib::screen_share";
constexpr const char* kTwccUri = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
constexpr guint kTwccExtensionId = 1;

std::string error_text(GError* error, const char* fallback) {
    return error && error->message ? std::string(error->message) : std::string(fallback);
}

// Percent-encodes a user name or credential for the URL form webrtcbin takes.
std::string url_escape(const std::string& text) {
    GCharPtr escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE));
    return escaped.get();
}

// "stun:host:port" -> "stun://host:port"; "turn:host:port?transport=udp" -> "turn://user:pass@host:port?..."
std::optional<std::string> webrtcbin_uri(const std::string& url, const std::string& user, const std::string& pass) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string scheme = url.substr(0, colon);
    std::string rest = url.substr(colon + 1);
    if (rest.rfind("//", 0) == 0) rest.erase(0, 2);
    if (scheme == "stun") return "stun://" + rest;
    if (scheme == "turn" || scheme == "turns") {
        return scheme + "://" + url_escape(user) + ":" + url_escape(pass) + "@" + rest;
    }
    return std::nullopt;
}

// True when some interface other than loopback is up with an address. libnice gathers on those
// only; a machine with none (an isolated network namespace) would offer no candidate at all.
bool has_non_loopback_address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return true;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        found = i->ifa_addr && (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6) &&
                (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK);
    }
    freeifaddrs(list);
    return found;
}

// --- sample track -------------------------------------------------------------------------------

class GstH264Track final : public H264SampleTrack {
public:
    GstH264Track(std::string id, std::string stream_id) : id_(std::move(id)), stream_id_(std::move(stream_id)) {}
    ~GstH264Track() override { unbind(); }

    const std::string& id() const override { return id_; }
    const std::string& stream_id() const override { return stream_id_; }

    Status write_sample(std::vector<std::uint8_t> access_unit, std::chrono::nanoseconds duration,
                        std::chrono::system_clock::time_point) override {
        ObjectPtr<GstElement> source;
        GstClockTime pts = 0;
        {
            std::lock_guard lock(mutex_);
            if (!source_) return std::nullopt;  // not bound: goes nowhere
            source.reset(GST_ELEMENT(gst_object_ref(source_)));
            pts = next_pts_;
            next_pts_ += static_cast<GstClockTime>(duration.count());
        }
        GstBuffer* buffer = gst_buffer_new_memdup(access_unit.data(), access_unit.size());
        GST_BUFFER_PTS(buffer) = pts;
        GST_BUFFER_DTS(buffer) = pts;
        GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(duration.count());
        const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(source.get()), buffer);
        if (flow == GST_FLOW_OK) return std::nullopt;
        if (flow == GST_FLOW_FLUSHING && !bound()) return std::nullopt;  // connection went away meanwhile
        return std::string(gst_flow_get_name(flow));
    }

    bool take_key_frame_request() override { return key_frame_requested_.exchange(false); }

    // The connection hands its source element over while it lives.
    void bind(GstElement* source) {
        gst_object_ref(source);
        GstPad* pad = gst_element_get_static_pad(source, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &GstH264Track::on_upstream_event,
                          new std::weak_ptr<std::atomic<bool>>(flag_), [](gpointer p) {
                              delete static_cast<std::weak_ptr<std::atomic<bool>>*>(p);
                          });
        gst_object_unref(pad);
        std::lock_guard lock(mutex_);
        if (source_) gst_object_unref(source_);
        source_ = source;
    }

    void unbind() {
        GstElement* old = nullptr;
        {
            std::lock_guard lock(mutex_);
            old = source_;
            source_ = nullptr;
        }
        if (old) gst_object_unref(old);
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
                ZLOG(debug, kLog) << "[screen_share] viewer asked for a key frame";
            }
        }
        return GST_PAD_PROBE_OK;
    }

    const std::string id_;
    const std::string stream_id_;
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool>& key_frame_requested_ = *flag_;
    std::mutex mutex_;
    GstElement* source_ = nullptr;  // guarded by mutex_
    GstClockTime next_pts_ = 0;     // guarded by mutex_
};

// --- peer connection ----------------------------------------------------------------------------

// State the webrtcbin signal handlers reach; freed by GLib once the handler is disconnected and no
// emission uses it any more.
struct SignalState {
    std::mutex mutex;
    std::function<void(GatheringState)> gathering_handler;  // guarded by mutex
};

GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        GError* raw = nullptr;
        gchar* debug = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) gst_message_parse_error(message, &raw, &debug);
        else gst_message_parse_warning(message, &raw, &debug);
        ErrorPtr error(raw);
        GCharPtr details(debug);
        ZLOG(warn, kLog) << "[screen_share] pipeline " << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << ": "
                         << error_text(error.get(), "?") << (details ? " (" : "") << (details ? details.get() : "")
                         << (details ? ")" : "");
    }
    return GST_BUS_DROP;
}

// Waits for a webrtcbin promise; the reply's "error" field, if any, is the failure.
Result<const GstStructure*> await_promise(GstPromise* promise, const char* what) {
    const GstPromiseResult result = gst_promise_wait(promise);
    if (result != GST_PROMISE_RESULT_REPLIED) return std::string(what) + " was interrupted";
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* raw = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
        ErrorPtr error(raw);
        return error_text(error.get(), what);
    }
    return reply;
}

std::optional<GstWebRTCSDPType> sdp_type(const std::string& type) {
    if (type == "offer") return GST_WEBRTC_SDP_TYPE_OFFER;
    if (type == "answer") return GST_WEBRTC_SDP_TYPE_ANSWER;
    if (type == "pranswer") return GST_WEBRTC_SDP_TYPE_PRANSWER;
    if (type == "rollback") return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    return std::nullopt;
}

std::optional<SessionDescription> to_description(GstWebRTCSessionDescription* description) {
    if (!description || !description->sdp) return std::nullopt;
    GCharPtr text(gst_sdp_message_as_text(description->sdp));
    if (!text) return std::nullopt;
    return SessionDescription{gst_webrtc_sdp_type_to_string(description->type), text.get()};
}

Result<DescriptionPtr> from_description(const SessionDescription& description) {
    const auto type = sdp_type(description.type);
    if (!type) return "unknown description type \"" + description.type + "\"";
    GstSDPMessage* raw = nullptr;
    gst_sdp_message_new(&raw);
    SdpPtr message(raw);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(description.sdp.data()),
                                     static_cast<guint>(description.sdp.size()), message.get()) != GST_SDP_OK) {
        return std::string("SDP does not parse");
    }
    // The lenient parser accepts nearly any text: insist on the parts every description has.
    if (gst_sdp_message_get_version(message.get()) == nullptr || gst_sdp_message_medias_len(message.get()) == 0) {
        return std::string("SDP has no version or no media section");
    }
    return DescriptionPtr(gst_webrtc_session_description_new(*type, message.release()));
}

// Fields of a candidate line: foundation component transport priority address port "typ" type ...
Status check_candidate_line(const std::string& line) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    if (parts.size() < 8 || parts[6] != "typ") return "malformed candidate \"" + line + "\"";
    const auto is_number = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    if (!is_number(parts[1]) || !is_number(parts[3]) || !is_number(parts[5])) {
        return "malformed candidate \"" + line + "\"";
    }
    return std::nullopt;
}

class GstPeerConnection final : public PeerConnection {
public:
    GstPeerConnection(GstElement* pipeline, GstElement* webrtc, VideoCodec codec)
        : pipeline_(pipeline), webrtc_(webrtc), codec_(std::move(codec)) {
        signal_state_ = new SignalState;
        gathering_signal_ = g_signal_connect_data(
            webrtc_, "notify::ice-gathering-state", G_CALLBACK(&GstPeerConnection::on_gathering_state), signal_state_,
            [](gpointer data, GClosure*) { delete static_cast<SignalState*>(data); }, GConnectFlags(0));
    }

    ~GstPeerConnection() override {
        g_signal_handler_disconnect(webrtc_, gathering_signal_);
        for (auto& track : tracks_) track->unbind();
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(webrtc_);
        gst_object_unref(pipeline_);
    }

    Status add_track(const std::shared_ptr<H264SampleTrack>& track) override {
        auto gst_track = std::dynamic_pointer_cast<GstH264Track>(track);
        if (!gst_track) return std::string("track of another implementation");

        GstElement* source = gst_element_factory_make("appsrc", nullptr);
        GstElement* parser = gst_element_factory_make("h264parse", nullptr);
        GstElement* payloader = gst_element_factory_make("rtph264pay", nullptr);
        if (!source || !parser || !payloader) {
            for (GstElement* e : {source, parser, payloader}) {
                if (e) gst_object_unref(gst_object_ref_sink(e));
            }
            return std::string("missing GStreamer elements (appsrc, h264parse, rtph264pay)");
        }
        CapsPtr source_caps(gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au"));
        g_object_set(source, "caps", source_caps.get(), "format", GST_FORMAT_TIME, "is-live", TRUE, "stream-type",
                     GST_APP_STREAM_TYPE_STREAM, nullptr);
        g_object_set(payloader, "pt", static_cast<guint>(codec_.payload_type), "config-interval", -1,
                     "aggregate-mode", 1 /* zero-latency */, "mtu", 1200u, nullptr);
        if (GstRTPHeaderExtension* twcc = gst_rtp_header_extension_create_from_uri(kTwccUri)) {
            gst_rtp_header_extension_set_id(twcc, kTwccExtensionId);
            g_signal_emit_by_name(payloader, "add-extension", twcc);
            gst_object_unref(twcc);
        }
        gst_bin_add_many(GST_BIN(pipeline_), source, parser, payloader, nullptr);
        if (!gst_element_link_many(source, parser, payloader, nullptr)) return std::string("cannot link the track");

        GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
        if (!sink) return std::string("webrtcbin gave no sink pad");
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "msid")) {
            g_object_set(sink, "msid", gst_track->stream_id().c_str(), nullptr);
        }
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(sink, "transceiver", &transceiver, nullptr);
        CapsPtr codec_caps(codec_caps_text());
        if (transceiver) {
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
                         codec_caps.get(), "do-nack", TRUE, nullptr);
            gst_object_unref(transceiver);
        }
        GstPad* pay_src = gst_element_get_static_pad(payloader, "src");
        const GstPadLinkReturn linked = gst_pad_link(pay_src, sink);
        gst_object_unref(pay_src);
        gst_object_unref(sink);
        if (linked != GST_PAD_LINK_OK) return std::string("cannot link the track: ") + gst_pad_link_get_name(linked);

        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            return std::string("pipeline refused to play");
        }
        gst_track->bind(source);
        tracks_.push_back(std::move(gst_track));
        return std::nullopt;
    }

    void on_ice_gathering_state_change(std::function<void(GatheringState)> handler) override {
        std::lock_guard lock(signal_state_->mutex);
        signal_state_->gathering_handler = std::move(handler);
    }

    Result<SessionDescription> create_offer() override {
        PromisePtr promise(gst_promise_new());
        g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise.get());
        auto reply = await_promise(promise.get(), "create-offer");
        if (auto* error = error_of(reply)) return *error;
        const GstStructure* structure = std::get<const GstStructure*>(reply);
        GstWebRTCSessionDescription* raw = nullptr;
        if (!structure || !gst_structure_get(structure, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr)) {
            return std::string("no offer was created");
        }
        DescriptionPtr offer(raw);
        auto description = to_description(offer.get());
        if (!description) return std::string("the offer has no SDP");
        return *description;
    }

    Status set_local_description(const SessionDescription& description) override {
        return set_description("set-local-description", description);
    }

    Status set_remote_description(const SessionDescription& description) override {
        return set_description("set-remote-description", description);
    }

    Status add_ice_candidate(const IceCandidateInit& init) override {
        // webrtcbin queues candidates that come before the remote description and reports
        // failures only to its debug log: check what it would silently drop.
        GstWebRTCSessionDescription* remote = nullptr;
        g_object_get(webrtc_, "remote-description", &remote, nullptr);
        DescriptionPtr remote_owner(remote);
        if (!remote) return std::string("remote description is not set");
        if (init.candidate.empty()) return std::nullopt;  // end of the remote candidates

        std::string line = init.candidate;
        if (line.rfind("a=", 0) == 0) line.erase(0, 2);
        if (line.rfind("candidate:", 0) != 0) line = "candidate:" + line;
        if (auto error = check_candidate_line(line.substr(10))) return error;

        const guint medias = gst_sdp_message_medias_len(remote->sdp);
        std::optional<guint> index;
        if (init.sdp_mline_index) index = *init.sdp_mline_index;
        else if (init.sdp_mid) {
            for (guint i = 0; i < medias; ++i) {
                const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(remote->sdp, i), "mid");
                if (mid && *init.sdp_mid == mid) index = i;
            }
        } else {
            index = 0;
        }
        if (!index || *index >= medias) return std::string("no media section for the candidate");
        g_signal_emit_by_name(webrtc_, "add-ice-candidate", *index, line.c_str());
        return std::nullopt;
    }

    std::optional<SessionDescription> local_description() override {
        GstWebRTCSessionDescription* raw = nullptr;
        g_object_get(webrtc_, "local-description", &raw, nullptr);  // pending, else current
        DescriptionPtr description(raw);
        return to_description(description.get());
    }

    GstCaps* codec_caps_text() const {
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
        return gst_caps_from_string(caps.c_str());
    }

private:
    Status set_description(const char* signal, const SessionDescription& description) {
        auto converted = from_description(description);
        if (auto* error = error_of(converted)) return *error;
        PromisePtr promise(gst_promise_new());
        g_signal_emit_by_name(webrtc_, signal, std::get<DescriptionPtr>(converted).get(), promise.get());
        auto reply = await_promise(promise.get(), signal);
        if (auto* error = error_of(reply)) return *error;
        return std::nullopt;
    }

    static void on_gathering_state(GstElement* webrtc, GParamSpec*, gpointer data) {
        GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
        const GatheringState mapped = state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE    ? GatheringState::complete
                                      : state == GST_WEBRTC_ICE_GATHERING_STATE_GATHERING ? GatheringState::gathering
                                                                                          : GatheringState::fresh;
        ZLOG(debug, kLog) << "[screen_share] ICE gathering state " << static_cast<int>(state);
        auto* signal_state = static_cast<SignalState*>(data);
        std::function<void(GatheringState)> handler;
        {
            std::lock_guard lock(signal_state->mutex);
            handler = signal_state->gathering_handler;
        }
        if (handler) handler(mapped);
    }

    GstElement* pipeline_;
    GstElement* webrtc_;
    const VideoCodec codec_;
    SignalState* signal_state_;  // owned by the signal connection
    gulong gathering_signal_ = 0;
    std::vector<std::shared_ptr<GstH264Track>> tracks_;
};

}  // namespace

Result<std::shared_ptr<PeerConnection>> create_peer_connection(const Configuration& configuration,
                                                               const VideoCodec& codec) {
    std::string init_error;
    if (!ensure_initialised(init_error)) return init_error;
    if (codec.mime_type != "video/H264") return "unsupported codec " + codec.mime_type;

    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!webrtc) {
        gst_object_unref(pipeline);
        return std::string("webrtcbin is not available");
    }
    gst_object_ref(webrtc);  // the connection keeps its own reference
    gst_bin_add(GST_BIN(pipeline), webrtc);

    // webrtcbin (like libnice under it) takes a single STUN server: the first one is used.
    bool stun_set = false;
    for (const IceServer& server : configuration.ice_servers) {
        for (const std::string& url : server.urls) {
            const auto uri = webrtcbin_uri(url, server.username, server.credential);
            if (!uri) {
                ZLOG(warn, kLog) << "[screen_share] ignoring ICE server URL with an unknown scheme";
                continue;
            }
            if (uri->rfind("stun://", 0) == 0) {
                if (!stun_set) g_object_set(webrtc, "stun-server", uri->c_str(), nullptr);
                stun_set = true;
            } else {
                gboolean added = FALSE;
                g_signal_emit_by_name(webrtc, "add-turn-server", uri->c_str(), &added);
                if (!added) {
                    ZLOG(warn, kLog) << "[screen_share] TURN server refused";
                }
            }
        }
    }

    if (!has_non_loopback_address()) {
        GstObject* agent = nullptr;
        g_object_get(webrtc, "ice-agent", &agent, nullptr);
        if (agent) {
            gboolean added = FALSE;
            g_signal_emit_by_name(agent, "add-local-ip-address", "127.0.0.1", &added);
            gst_object_unref(agent);
        }
    }

    ObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
    gst_bus_set_sync_handler(bus.get(), &on_bus_message, nullptr, nullptr);
    if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(webrtc);
        gst_object_unref(pipeline);
        return std::string("webrtcbin refused to start");
    }
    return std::shared_ptr<PeerConnection>(std::make_shared<GstPeerConnection>(pipeline, webrtc, codec));
}

std::shared_ptr<H264SampleTrack> create_h264_track(std::string id, std::string stream_id) {
    return std::make_shared<GstH264Track>(std::move(id), std::move(stream_id));
}

}  // namespace screen_share::webrtc
