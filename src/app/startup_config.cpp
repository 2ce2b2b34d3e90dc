#include "app/startup_config.h"

#include <cstdlib>
#include <sstream>

namespace app {

std::string webview_switch_text() {
    return std::string("--use-fake-ui-for-media-stream --enable-media-stream --allow-running-insecure-content "
                       "--autoplay-policy=no-user-gesture-required --unsafely-treat-insecure-origin-as-secure=") +
           kDevServerOrigin;
}

std::vector<std::string> engine_switches(const std::string& switch_text, bool running_as_root) {
    std::vector<std::string> out;
    std::istringstream in(switch_text);
    for (std::string s; in >> s;) out.push_back(s);
    if (running_as_root) out.emplace_back("--no-sandbox");
    return out;
}

std::optional<RuntimeOptions> parse_runtime_options(const std::vector<std::string>& args, std::string& error) {
    RuntimeOptions options;
    struct Known {
        const char* name;
        std::string RuntimeOptions::*field;
    };
    static const Known kKnown[] = {{"--service-url", &RuntimeOptions::service_url},
                                   {"--profile-dir", &RuntimeOptions::profile_dir}};
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        for (const auto& known : kKnown) {
            const std::string name = known.name;
            if (arg == name) {
                if (i + 1 >= args.size() || args[i + 1].empty()) {
                    error = name + " needs a value";
                    return std::nullopt;
                }
                options.*known.field = args[++i];
            } else if (arg.rfind(name + "=", 0) == 0) {
                options.*known.field = arg.substr(name.size() + 1);
                if ((options.*known.field).empty()) {
                    error = name + " needs a value";
                    return std::nullopt;
                }
            }
        }
    }
    if (!options.service_url.empty() && options.service_url.rfind("http://", 0) != 0 &&
        options.service_url.rfind("https://", 0) != 0) {
        error = "--service-url must be an http:// or https:// address";
        return std::nullopt;
    }
    while (options.service_url.size() > 1 && options.service_url.back() == '/') options.service_url.pop_back();
    return options;
}

std::string default_profile_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/zorvane";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/zorvane";
    return "./zorvane-profile";
}

}  // namespace app
