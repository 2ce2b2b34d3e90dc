#include "screen_share/session/share_session.h"

#include <nlohmann/json.hpp>

namespace screen_share {

webrtc::Configuration ice_configuration(const IceSettings& settings) {
    webrtc::Configuration configuration;
    if (!settings.stun_urls.empty()) configuration.ice_servers.push_back({settings.stun_urls, {}, {}});
    if (!settings.turn_url.empty()) {
        configuration.ice_servers.push_back({{settings.turn_url}, settings.turn_username, settings.turn_credential});
    }
    return configuration;
}

webrtc::Result<std::shared_ptr<ShareSession>> create_session(const webrtc::Configuration& configuration) {
    auto created = webrtc::create_peer_connection(configuration, webrtc::VideoCodec{});
    if (auto* error = webrtc::error_of(created)) return *error;
    auto session = std::make_shared<ShareSession>();
    session->peer_connection = std::move(std::get<0>(created));
    session->video_track = webrtc::create_h264_track("screen-video", "screen-share");
    if (auto error = session->peer_connection->add_track(session->video_track)) return *error;
    return session;
}

webrtc::Result<std::string> create_offer(ShareSession& session) {
    auto offer = session.peer_connection->create_offer();
    if (auto* error = webrtc::error_of(offer)) return webrtc::Error{*error};
    const auto& description = std::get<webrtc::SessionDescription>(offer);
    std::string text = description_text(description);
    if (auto error = session.peer_connection->set_local_description(description)) return webrtc::Error{*error};
    return text;
}

void stop_session(ShareSession& session) {
    session.running->store(false);
    std::unique_ptr<StopControl> control;
    {
        std::lock_guard lock(session.capture_control->mutex);
        control = std::move(session.capture_control->stop);
    }
    if (control) control->stop();
}

std::string description_text(const webrtc::SessionDescription& description) {
    nlohmann::ordered_json json;
    json["type"] = description.type;
    json["sdp"] = description.sdp;
    return json.dump();
}

namespace {

std::string type_error(const char* key, const char* expected) {
    return std::string("member \"") + key + "\" must be " + expected;
}

}  // namespace

webrtc::Result<webrtc::SessionDescription> parse_description_text(const std::string& text) {
    try {
        const auto json = nlohmann::json::parse(text);
        if (!json.is_object()) return std::string("expected an object");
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
        return std::string(e.what());
    }
}

webrtc::Result<webrtc::IceCandidateInit> parse_candidate_text(const std::string& text) {
    try {
        const auto json = nlohmann::json::parse(text);
        if (!json.is_object()) return std::string("expected an object");
        webrtc::IceCandidateInit init;
        const auto candidate = json.find("candidate");
        if (candidate == json.end() || !candidate->is_string()) return type_error("candidate", "a string");
        init.candidate = candidate->get<std::string>();
        for (auto [key, target] : {std::pair{"sdpMid", &init.sdp_mid}, std::pair{"usernameFragment", &init.username_fragment}}) {
            const auto value = json.find(key);
            if (value == json.end() || value->is_null()) continue;
            if (!value->is_string()) return type_error(key, "a string or null");
            *target = value->get<std::string>();
        }
        const auto index = json.find("sdpMLineIndex");
        if (index != json.end() && !index->is_null()) {
            if (!index->is_number_unsigned() || index->get<std::uint64_t>() > 65535) {
                return type_error("sdpMLineIndex", "an unsigned 16-bit integer or null");
            }
            init.sdp_mline_index = static_cast<std::uint16_t>(index->get<std::uint64_t>());
        }
        return init;
    } catch (const nlohmann::json::exception& e) {
        return std::string(e.what());
    }
}

}  // namespace screen_share
