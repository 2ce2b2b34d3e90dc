/*
 * Builds and stops share sessions and translates between JSON text and the WebRTC description and
 * candidate types. A session is created with its track already added, then produces an offer, and
 * is finally stopped through its running flag and its capture's stop control. Failures travel as
 * error results; the parsers also turn the JSON library's exceptions into such results, so callers
 * handle one kind of failure.
 */
#include "screen_share/session/share_session.h"

#include <malloc.h>

#include <nlohmann/json.hpp>

namespace screen_share {

// Two STUN URLs plus a TURN URL give two entries: the first holds both STUN URLs without
// credentials, the second the TURN URL with its user name and credential. With neither set, the
// server list gets no entries.
webrtc::Configuration ice_configuration(const IceSettings& settings) {
    webrtc::Configuration configuration;
    if (!settings.stun_urls.empty()) configuration.ice_servers.push_back({settings.stun_urls, {}, {}});
    if (!settings.turn_url.empty()) {
        configuration.ice_servers.push_back({{settings.turn_url}, settings.turn_username, settings.turn_credential});
    }
    return configuration;
}

base::Result<std::shared_ptr<ShareSession>> create_session(const webrtc::Configuration& configuration) {
    auto created = webrtc::create_peer_connection(configuration, webrtc::VideoCodec{});
    if (!created) return base::fail(created.error());
    auto session = std::make_shared<ShareSession>();
    session->peer_connection = std::move(created.value());
    session->video_track = webrtc::create_h264_track("screen-video", "screen-share");
    // The track is added before any offer is created, so that the offer describes it. On failure
    // the local session pointer is dropped, and with it the session's hold on the connection.
    if (auto added = session->peer_connection->add_track(session->video_track); !added) {
        return base::fail(added.error());
    }
    return session;
}

base::Result<std::string> create_offer(ShareSession& session) {
    auto offer = session.peer_connection->create_offer();
    if (!offer) return base::fail(offer.error());
    const auto& description = offer.value();
    // Serialised before the local description is set, so the text is the offer as created, without
    // candidates gathered afterwards.
    std::string text = description_text(description);
    if (auto set = session.peer_connection->set_local_description(description); !set) return base::fail(set.error());
    return text;
}

void stop_session(ShareSession& session) {
    // Cleared before the capture is stopped, so a frame arriving in between is already refused by
    // the frame handler.
    session.running->store(false);
    std::unique_ptr<StopControl> control;
    {
        std::lock_guard lock(session.capture_control->mutex);
        // Moving the control out lets stop() wait for the capture thread without holding the
        // mutex. It also makes a repeated call harmless: the second one finds null and just clears
        // the flag again.
        control = std::move(session.capture_control->stop);
    }
    if (control) control->stop();
}

void release_freed_memory() { malloc_trim(0); }

std::string description_text(const webrtc::SessionDescription& description) {
    // The ordered variant keeps insertion order; the plain json type sorts its keys and would put
    // "sdp" before "type".
    nlohmann::ordered_json json;
    json["type"] = description.type;
    json["sdp"] = description.sdp;
    return json.dump();
}

namespace {

// Key "sdp" with expected "a string" reads: member "sdp" must be a string.
base::Error type_error(const char* key, const char* expected) {
    return base::fail(std::string("member \"") + key + "\" must be " + expected);
}

}  // namespace

// "type" is required, but its value is not compared with the known description types here. "sdp"
// may be absent or null and then keeps its default; any other non-string value is an error.
base::Result<webrtc::SessionDescription> parse_description_text(const std::string& text) {
    try {
        const auto json = nlohmann::json::parse(text);
        if (!json.is_object()) return base::fail("expected an object");
        webrtc::SessionDescription description;
        const auto type = json.find("type");
        if (type == json.end() || !type->is_string()) return type_error("type", "a string");
        description.type = type->get<std::string>();
        const auto sdp = json.find("sdp");
        if (sdp != json.end() && !sdp->is_null()) {
            if (!sdp->is_string()) return type_error("sdp", "a string");
            description.sdp = sdp->get<std::string>();
        }
        return description;
    } catch (const nlohmann::json::exception& e) {
        return base::fail(e.what());
    }
}

base::Result<webrtc::IceCandidateInit> parse_candidate_text(const std::string& text) {
    try {
        const auto json = nlohmann::json::parse(text);
        if (!json.is_object()) return base::fail("expected an object");
        webrtc::IceCandidateInit init;
        const auto candidate = json.find("candidate");
        if (candidate == json.end() || !candidate->is_string()) return type_error("candidate", "a string");
        init.candidate = candidate->get<std::string>();
        // Both members are optional strings handled alike, so the loop pairs each key with the
        // field it fills. An absent or null member leaves its field as constructed.
        for (auto [key, target] : {std::pair{"sdpMid", &init.sdp_mid}, std::pair{"usernameFragment", &init.username_fragment}}) {
            const auto value = json.find(key);
            if (value == json.end() || value->is_null()) continue;
            if (!value->is_string()) return type_error(key, "a string or null");
            *target = value->get<std::string>();
        }
        const auto index = json.find("sdpMLineIndex");
        if (index != json.end() && !index->is_null()) {
            // A negative number such as -1 or a fraction such as 1.0 is not stored as unsigned and
            // is refused by the first test. The range test must precede the narrowing cast: 65535
            // passes, while 65536 would otherwise wrap to 0.
            if (!index->is_number_unsigned() || index->get<std::uint64_t>() > 65535) {
                return type_error("sdpMLineIndex", "an unsigned 16-bit integer or null");
            }
            init.sdp_mline_index = static_cast<std::uint16_t>(index->get<std::uint64_t>());
        }
        return init;
    } catch (const nlohmann::json::exception& e) {
        return base::fail(e.what());
    }
}

}  // namespace screen_share
