#pragma once
// The ICE configuration of the whole host: the pages' ICE server list and the native share sender's
// STUN/TURN servers come from this one value. The build settings give the defaults; options replace
// them; ZORVANE_ICE_SERVERS=none empties it (tests in private networks name no outside server).
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/command.h"
#include "screen_share/share_config.h"

namespace app {

struct IceConfig {
    std::vector<std::string> stun_urls;  // "stun:host:port"
    std::vector<std::string> turn_urls;  // "turn:host:3478", "turns:host:5349"
    std::string turn_username;
    std::string turn_credential;  // a secret: never logged
    // The pages take the service's time-limited TURN user when it offers one (this pair is then
    // their fallback); off: they always use this pair.
    bool service_turn_credentials = true;
};

// The build settings: STUN and TURN URLs as semicolon-separated lists, the TURN user name and credential.
IceConfig build_ice_config();

// Applies --stun-url URL and --turn-url URL (each may repeat; given once, they replace the build's
// list; "none" empties it), --turn-user NAME and --turn-credential SECRET (also --name=value) to
// `base`, then `ice_servers_env` (the value of ZORVANE_ICE_SERVERS, or null): "none" empties all.
// --service-turn-credentials on|off sets `service_turn_credentials`.
// A malformed option is an error that says why (it never repeats a credential).
base::Result<IceConfig> ice_config_from(const std::vector<std::string>& args, IceConfig base, const char* ice_servers_env);

// True for the ICE options above, whose value is the next argument.
bool is_ice_option(std::string_view arg);

// The pages' list: [{urls: [STUN...]}, {urls: [TURN...], username, credential}], empty parts left out.
bridge::Json page_ice_servers(const IceConfig& config);

// The native sender's servers: the STUN URLs and the first plain "turn:" URL (it has no TLS relay).
screen_share::ShareConfig share_ice_config(const IceConfig& config);

}  // namespace app
