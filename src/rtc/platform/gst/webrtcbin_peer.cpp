// webrtcbin does ICE, DTLS-SRTP, RTCP and NACK/RTX; this file adds what it leaves to its user:
// results for candidates, refusal of candidates before the remote description, the choice of local
// addresses, and the pipeline's warnings in the sender's log.
#include "rtc/platform/gst/webrtcbin_peer.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace rtc::gst {

base::Result<> ensure_initialised() {
    static std::once_flag once;
    static std::string init_error;
    std::call_once(once, [] {
        GError* raw = nullptr;
        if (!gst_init_check(nullptr, nullptr, &raw)) {
            ErrorPtr e(raw);
            init_error = e ? e->message : "gst_init failed";
        }
    });
    if (!init_error.empty()) return base::fail(init_error);
    return base::done();
}

ObjectPtr<GstElement> make_element(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    return ObjectPtr<GstElement>(element ? GST_ELEMENT(gst_object_ref_sink(element)) : nullptr);
}

std::string error_text(GError* error, const char* fallback) {
    return error && error->message ? std::string(error->message) : std::string(fallback);
}

}  // namespace rtc::gst

namespace rtc {
namespace {

using namespace rtc::gst;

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

GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data) {
    const auto& logger = *static_cast<const zlog::Logger*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        GError* raw = nullptr;
        gchar* debug = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) gst_message_parse_error(message, &raw, &debug);
        else gst_message_parse_warning(message, &raw, &debug);
        ErrorPtr error(raw);
        GCharPtr details(debug);
        ZLOG(warn, logger) << "pipeline " << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << ": "
                           << error_text(error.get(), "?") << (details ? " (" : "") << (details ? details.get() : "")
                           << (details ? ")" : "");
    }
    // A sync handler that drops a message owns it; a message kept alive keeps its source element,
    // and so the whole pipeline with its threads, alive too.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// Waits for a webrtcbin promise; the reply's "error" field, if any, is the failure.
base::Result<const GstStructure*> await_promise(GstPromise* promise, const char* what) {
    const GstPromiseResult result = gst_promise_wait(promise);
    if (result != GST_PROMISE_RESULT_REPLIED) return base::fail(std::string(what) + " was interrupted");
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* raw = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
        ErrorPtr error(raw);
        return base::fail(error_text(error.get(), what));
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

base::Result<DescriptionPtr> from_description(const SessionDescription& description) {
    const auto type = sdp_type(description.type);
    if (!type) return base::fail("unknown description type \"" + description.type + "\"");
    GstSDPMessage* raw = nullptr;
    gst_sdp_message_new(&raw);
    SdpPtr message(raw);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(description.sdp.data()),
                                     static_cast<guint>(description.sdp.size()), message.get()) != GST_SDP_OK) {
        return base::fail("SDP does not parse");
    }
    // The lenient parser accepts nearly any text: insist on the parts every description has.
    if (gst_sdp_message_get_version(message.get()) == nullptr || gst_sdp_message_medias_len(message.get()) == 0) {
        return base::fail("SDP has no version or no media section");
    }
    return DescriptionPtr(gst_webrtc_session_description_new(*type, message.release()));
}

// Fields of a candidate line: foundation component transport priority address port "typ" type ...
base::Result<> check_candidate_line(const std::string& line) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    if (parts.size() < 8 || parts[6] != "typ") return base::fail("malformed candidate \"" + line + "\"");
    const auto is_number = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    if (!is_number(parts[1]) || !is_number(parts[3]) || !is_number(parts[5])) {
        return base::fail("malformed candidate \"" + line + "\"");
    }
    return base::done();
}

// libnice asks the network's router for a port mapping (UPnP) and holds gathering back until it
// answers or 200 ms pass: every offer waited the full 200 ms. Our candidates come from the local
// addresses and the relay, which need no router's help.
void disable_upnp(GstObject* ice) {
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) return;
    GObject* raw_nice = nullptr;
    g_object_get(ice, "agent", &raw_nice, nullptr);
    if (!raw_nice) return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(raw_nice), "upnp")) g_object_set(raw_nice, "upnp", FALSE, nullptr);
    g_object_unref(raw_nice);
}

void configure_ice(GstElement* webrtc, const Configuration& configuration, const zlog::Logger& logger) {
    // webrtcbin (like libnice under it) takes a single STUN server: the first one is used.
    bool stun_set = false;
    for (const IceServer& server : configuration.ice_servers) {
        for (const std::string& url : server.urls) {
            const auto uri = webrtcbin_uri(url, server.username, server.credential);
            if (!uri) {
                ZLOG(warn, logger) << "ignoring ICE server URL with an unknown scheme";
                continue;
            }
            if (uri->rfind("stun://", 0) == 0) {
                if (!stun_set) g_object_set(webrtc, "stun-server", uri->c_str(), nullptr);
                stun_set = true;
            } else {
                gboolean added = FALSE;
                g_signal_emit_by_name(webrtc, "add-turn-server", uri->c_str(), &added);
                if (!added) {
                    ZLOG(warn, logger) << "TURN server refused";
                }
            }
        }
    }

    // Once any local address is named, libnice gathers on the named ones only.
    std::vector<std::string> addresses = configuration.local_addresses;
    if (addresses.empty() && !has_non_loopback_address()) addresses.push_back("127.0.0.1");
    GstObject* raw_agent = nullptr;
    g_object_get(webrtc, "ice-agent", &raw_agent, nullptr);
    if (ObjectPtr<GstObject> agent{raw_agent}) {
        disable_upnp(agent.get());
        for (const std::string& address : addresses) {
            gboolean added = FALSE;
            g_signal_emit_by_name(agent.get(), "add-local-ip-address", address.c_str(), &added);
            if (!added) {
                ZLOG(warn, logger) << "local address " << address << " refused";
            }
        }
    }
}

}  // namespace

// State the webrtcbin signal handlers reach; freed by GLib once the handler is disconnected and no
// emission uses it any more.
struct WebrtcbinPeer::SignalState {
    std::mutex mutex;
    std::function<void(GatheringState)> gathering_handler;  // guarded by mutex
    zlog::Logger logger;
};

base::Result<std::unique_ptr<WebrtcbinPeer>> WebrtcbinPeer::create(const Configuration& configuration,
                                                                   const zlog::Logger& logger) {
    if (auto initialised = ensure_initialised(); !initialised) return base::fail(initialised.error());
    ObjectPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    ObjectPtr<GstElement> webrtc = make_element("webrtcbin");
    if (!webrtc) return base::fail("webrtcbin is not available");
    gst_bin_add(GST_BIN(pipeline.get()), webrtc.get());  // the peer keeps its own reference as well
    configure_ice(webrtc.get(), configuration, logger);

    std::unique_ptr<WebrtcbinPeer> peer(new WebrtcbinPeer(std::move(pipeline), std::move(webrtc), logger));
    ObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(peer->pipeline())));
    gst_bus_set_sync_handler(bus.get(), &on_bus_message, const_cast<zlog::Logger*>(&peer->logger_), nullptr);
    if (gst_element_set_state(peer->pipeline(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        return base::fail("webrtcbin refused to start");
    }
    return peer;
}

WebrtcbinPeer::WebrtcbinPeer(ObjectPtr<GstElement> pipeline, ObjectPtr<GstElement> webrtc, const zlog::Logger& logger)
    : pipeline_(std::move(pipeline)), webrtc_(std::move(webrtc)), logger_(logger) {
    signal_state_ = new SignalState{{}, {}, logger_};
    gathering_signal_ = g_signal_connect_data(
        webrtc_.get(), "notify::ice-gathering-state", G_CALLBACK(&WebrtcbinPeer::on_gathering_state), signal_state_,
        [](gpointer data, GClosure*) { delete static_cast<SignalState*>(data); }, GConnectFlags(0));
    connection_signal_ = g_signal_connect(webrtc_.get(), "notify::connection-state",
                                          G_CALLBACK(&WebrtcbinPeer::on_connection_state), connection_up_.get());
}

WebrtcbinPeer::~WebrtcbinPeer() {
    g_signal_handler_disconnect(webrtc_.get(), connection_signal_);
    g_signal_handler_disconnect(webrtc_.get(), gathering_signal_);
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    ObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline_.get())));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

base::Result<> WebrtcbinPeer::link_sendonly(GstElement* payloader, GstCaps* codec_caps, const std::string& stream_id,
                                            bool nack) {
    ObjectPtr<GstPad> sink(gst_element_request_pad_simple(webrtc_.get(), "sink_%u"));
    if (!sink) return base::fail("webrtcbin gave no sink pad");
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "msid")) {
        g_object_set(sink.get(), "msid", stream_id.c_str(), nullptr);
    }
    GstWebRTCRTPTransceiver* raw_transceiver = nullptr;
    g_object_get(sink.get(), "transceiver", &raw_transceiver, nullptr);
    if (ObjectPtr<GstWebRTCRTPTransceiver> transceiver{raw_transceiver}) {
        g_object_set(transceiver.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     "codec-preferences", codec_caps, "do-nack", nack ? TRUE : FALSE, nullptr);
    }
    ObjectPtr<GstPad> pay_src(gst_element_get_static_pad(payloader, "src"));
    const GstPadLinkReturn linked = gst_pad_link(pay_src.get(), sink.get());
    if (linked != GST_PAD_LINK_OK) {
        return base::fail(std::string("cannot link the track: ") + gst_pad_link_get_name(linked));
    }
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        return base::fail("pipeline refused to play");
    }
    return base::done();
}

void WebrtcbinPeer::on_ice_gathering_state_change(std::function<void(GatheringState)> handler) {
    std::lock_guard lock(signal_state_->mutex);
    signal_state_->gathering_handler = std::move(handler);
}

base::Result<SessionDescription> WebrtcbinPeer::create_offer() {
    PromisePtr promise(gst_promise_new());
    g_signal_emit_by_name(webrtc_.get(), "create-offer", nullptr, promise.get());
    auto reply = await_promise(promise.get(), "create-offer");
    if (!reply) return base::fail(reply.error());
    const GstStructure* structure = reply.value();
    GstWebRTCSessionDescription* raw = nullptr;
    if (!structure || !gst_structure_get(structure, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr)) {
        return base::fail("no offer was created");
    }
    DescriptionPtr offer(raw);
    auto description = to_description(offer.get());
    if (!description) return base::fail("the offer has no SDP");
    return *description;
}

base::Result<> WebrtcbinPeer::set_local_description(const SessionDescription& description) {
    return set_description("set-local-description", description);
}

base::Result<> WebrtcbinPeer::set_remote_description(const SessionDescription& description) {
    return set_description("set-remote-description", description);
}

base::Result<> WebrtcbinPeer::add_ice_candidate(const IceCandidateInit& init) {
    // webrtcbin queues candidates that come before the remote description and reports failures
    // only to its debug log: check what it would silently drop.
    GstWebRTCSessionDescription* remote = nullptr;
    g_object_get(webrtc_.get(), "remote-description", &remote, nullptr);
    DescriptionPtr remote_owner(remote);
    if (!remote) return base::fail("remote description is not set");
    if (init.candidate.empty()) return base::done();  // end of the remote candidates

    std::string line = init.candidate;
    if (line.rfind("a=", 0) == 0) line.erase(0, 2);
    if (line.rfind("candidate:", 0) != 0) line = "candidate:" + line;
    if (auto checked = check_candidate_line(line.substr(10)); !checked) return checked;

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
    if (!index || *index >= medias) return base::fail("no media section for the candidate");
    g_signal_emit_by_name(webrtc_.get(), "add-ice-candidate", *index, line.c_str());
    return base::done();
}

std::optional<SessionDescription> WebrtcbinPeer::local_description() {
    GstWebRTCSessionDescription* raw = nullptr;
    g_object_get(webrtc_.get(), "local-description", &raw, nullptr);  // pending, else current
    DescriptionPtr description(raw);
    return to_description(description.get());
}

base::Result<> WebrtcbinPeer::set_description(const char* signal, const SessionDescription& description) {
    auto converted = from_description(description);
    if (!converted) return base::fail(converted.error());
    PromisePtr promise(gst_promise_new());
    g_signal_emit_by_name(webrtc_.get(), signal, converted.value().get(), promise.get());
    auto reply = await_promise(promise.get(), signal);
    if (!reply) return base::fail(reply.error());
    return base::done();
}

void WebrtcbinPeer::on_gathering_state(GstElement* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    const GatheringState mapped = state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE    ? GatheringState::complete
                                  : state == GST_WEBRTC_ICE_GATHERING_STATE_GATHERING ? GatheringState::gathering
                                                                                      : GatheringState::fresh;
    auto* signal_state = static_cast<SignalState*>(data);
    ZLOG(debug, signal_state->logger) << "ICE gathering state " << static_cast<int>(state);
    std::function<void(GatheringState)> handler;
    {
        std::lock_guard lock(signal_state->mutex);
        handler = signal_state->gathering_handler;
    }
    if (handler) handler(mapped);
}

// Connected to the peer's own flag, which outlives the handler (disconnected first).
void WebrtcbinPeer::on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    static_cast<std::atomic<bool>*>(data)->store(state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED);
}

void warm_up_in_background(std::chrono::milliseconds delay) {
    std::thread([delay] {
        std::this_thread::sleep_for(delay);
        if (!ensure_initialised()) return;
        ObjectPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
        ObjectPtr<GstElement> webrtc = make_element("webrtcbin");
        if (!webrtc) return;
        gst_bin_add(GST_BIN(pipeline.get()), webrtc.get());
        // A media section in the offer gives it a DTLS transport, and with it the certificate.
        CapsPtr caps(gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000"));
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(webrtc.get(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, caps.get(),
                              &transceiver);
        ObjectPtr<GstWebRTCRTPTransceiver> owned(transceiver);
        if (gst_element_set_state(pipeline.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
            PromisePtr promise(gst_promise_new());
            g_signal_emit_by_name(webrtc.get(), "create-offer", nullptr, promise.get());
            gst_promise_wait(promise.get());
        }
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }).detach();
}

base::Result<SessionDescription> offer_with_candidates(WebrtcbinPeer& peer, std::chrono::milliseconds wait) {
    // Fires once, on the first completion of gathering.
    struct Signal {
        std::mutex mutex;
        std::optional<std::promise<void>> sender;  // guarded by mutex
    };
    auto signal = std::make_shared<Signal>();
    std::future<void> gathered = signal->sender.emplace().get_future();
    peer.on_ice_gathering_state_change([signal](GatheringState state) {
        if (state != GatheringState::complete) return;
        std::optional<std::promise<void>> sender;
        {
            std::lock_guard lock(signal->mutex);
            sender.swap(signal->sender);
        }
        if (sender) sender->set_value();
    });
    auto offer = peer.create_offer();
    if (!offer) return base::fail("create_offer: " + offer.error());
    if (auto set = peer.set_local_description(offer.value()); !set) return base::fail("set_local_description: " + set.error());
    gathered.wait_for(wait);  // short of completion, the candidates so far are offered
    peer.on_ice_gathering_state_change(nullptr);
    auto local = peer.local_description();
    if (!local) return base::fail("no local description");
    return *local;
}

}  // namespace rtc
