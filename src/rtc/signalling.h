#pragma once
// What the WebRTC senders exchange with their peers: ICE configuration, descriptions and
// candidates. Plain values, no media-framework types.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rtc {

struct IceServer {
    std::vector<std::string> urls;  // "stun:host:port" / "turn:host:port"
    std::string username;
    std::string credential;         // password credential
};

struct Configuration {
    std::vector<IceServer> ice_servers;
    // The only local addresses ICE gathers on; empty: every interface that is up (loopback only when
    // nothing else is).
    std::vector<std::string> local_addresses;
};

struct SessionDescription {
    std::string type;  // "offer", "answer", "pranswer", "rollback"
    std::string sdp;
};

struct IceCandidateInit {
    std::string candidate;
    std::optional<std::string> sdp_mid;
    std::optional<std::uint16_t> sdp_mline_index;
    std::optional<std::string> username_fragment;
};

enum class GatheringState { fresh, gathering, complete };

}  // namespace rtc
