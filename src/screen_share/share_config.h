#pragma once
// ICE configuration of the native sender: the host's ICE configuration (app/ice_config.h) less what
// the sender cannot use. Empty lists mean host candidates only.
#include <string>
#include <vector>

namespace screen_share {

struct ShareConfig {
    std::vector<std::string> stun_urls;  // "stun:host:19302"
    std::string turn_url;                // "turn:host:3478"
    std::string turn_username;
    std::string turn_credential;
};

}  // namespace screen_share
