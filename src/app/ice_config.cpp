/*
 * Builds one ICE configuration and reshapes it for its two consumers. The build settings are split
 * into URL lists, command-line options are laid over them, and the environment value is applied
 * last. The result then goes out either as a JSON server list for the pages or as the native
 * sender's settings, which get a single TURN URL. Nothing is kept between calls: each step takes a
 * value and returns a new one.
 */
#include "app/ice_config.h"

#include <sstream>

#include "app/build_config.h"

namespace app {
namespace {

// Empty pieces are dropped, so "a;;b;" gives {"a", "b"} and empty text gives no entries; spaces
// are kept as they are.
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string item; std::getline(in, item, ';');) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

bool has_scheme(const std::string& url, std::initializer_list<std::string_view> schemes) {
    for (std::string_view scheme : schemes) {
        // The strict size test rejects a bare "stun:" with nothing after it. The comparison is
        // case-sensitive.
        if (url.size() > scheme.size() && url.compare(0, scheme.size(), scheme) == 0) return true;
    }
    return false;
}

// Each name here needs its own branch in ice_config_from: a name without one would land in the
// final else and overwrite the TURN credential.
constexpr std::string_view kOptions[] = {"--stun-url", "--turn-url", "--turn-user", "--turn-credential",
                                         "--service-turn-credentials"};

}  // namespace

IceConfig build_ice_config() {
    return {split_list(build_config::kStunServers), split_list(build_config::kTurnUrl), build_config::kTurnUsername,
            build_config::kTurnCredential};
}

bool is_ice_option(std::string_view arg) {
    for (std::string_view option : kOptions) {
        if (arg == option) return true;
    }
    return false;
}

base::Result<IceConfig> ice_config_from(const std::vector<std::string>& args, IceConfig base, const char* ice_servers_env) {
    IceConfig config = std::move(base);
    bool stun_given = false;
    bool turn_given = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        // Splits at the first '=', so "--turn-credential=a=b" yields the value "a=b".
        if (const auto eq = name.find('='); eq != std::string::npos && name.rfind("--", 0) == 0) {
            value = name.substr(eq + 1);
            name.resize(eq);
            if (!is_ice_option(name)) continue;
        } else if (is_ice_option(name)) {
            if (i + 1 >= args.size()) return base::fail(name + " needs a value");
            value = args[++i];
        } else {
            continue;
        }
        if (value.empty()) return base::fail(name + " needs a value");
        if (name == "--stun-url" || name == "--turn-url") {
            const bool stun = name == "--stun-url";
            auto& list = stun ? config.stun_urls : config.turn_urls;
            bool& given = stun ? stun_given : turn_given;
            // The first use of an option discards the list from `base`; later URLs are appended.
            if (!given) list.clear();
            given = true;
            if (value == "none") continue;
            if (stun ? !has_scheme(value, {"stun:", "stuns:"}) : !has_scheme(value, {"turn:", "turns:"})) {
                return base::fail(name + " must be a " + (stun ? "stun: or stuns:" : "turn: or turns:") + " URL: " + value);
            }
            list.push_back(value);
        } else if (name == "--service-turn-credentials") {
            if (value != "on" && value != "off") return base::fail(name + " must be on or off");
            config.service_turn_credentials = value == "on";
        } else if (name == "--turn-user") {
            config.turn_username = value;
        } else {
            config.turn_credential = value;
        }
    }
    // Checked after the loop, so a malformed option still fails even when the servers are emptied.
    if (ice_servers_env && std::string_view(ice_servers_env) == "none") {
        return IceConfig{{}, {}, {}, {}, config.service_turn_credentials};
    }
    return config;
}

bridge::Json page_ice_servers(const IceConfig& config) {
    bridge::Json list = bridge::Json::array();
    if (!config.stun_urls.empty()) list.push_back({{"urls", config.stun_urls}});
    if (!config.turn_urls.empty()) {
        list.push_back({{"urls", config.turn_urls}, {"username", config.turn_username}, {"credential", config.turn_credential}});
    }
    return list;
}

screen_share::ShareConfig share_ice_config(const IceConfig& config) {
    screen_share::ShareConfig share;
    share.stun_urls = config.stun_urls;
    for (const std::string& url : config.turn_urls) {
        // The colon keeps "turns:" from matching: {"turns:h:5349", "turn:h:3478"} picks the
        // second.
        if (has_scheme(url, {"turn:"})) {
            share.turn_url = url;
            break;
        }
    }
    share.turn_username = config.turn_username;
    share.turn_credential = config.turn_credential;
    return share;
}

}  // namespace app
