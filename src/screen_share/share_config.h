#pragma once
// ICE configuration of the native sender, from the build-time settings. Setting the environment
// variable ZORVANE_ICE_SERVERS=none at start-up makes the sender use no STUN or TURN server at all
// (host candidates only), which tests in a private network need.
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
