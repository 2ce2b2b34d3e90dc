#pragma once
// What the host configures before the shell comes up: the webview switches, the engine switches
// derived from them, and the runtime options of development and test runs.
#include <optional>
#include <string>
#include <vector>

namespace app {

// Origin of the local page development server, allowed media capture while developing.
inline constexpr const char* kDevServerOrigin = "http://localhost:5173";

// The exact switch list of WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: five switches, single spaces.
std::string webview_switch_text();

// The switches as given to the engine, plus "--no-sandbox" when running as root (the engine refuses
// to start as root with its sandbox on).
std::vector<std::string> engine_switches(const std::string& switch_text, bool running_as_root);

struct RuntimeOptions {
    std::string service_url;  // "" = the build-time service host
    std::string profile_dir;  // "" = the default profile folder
};

// Reads --service-url URL and --profile-dir DIR (also --name=value); other arguments are left to
// the toolkit. On a malformed option the result is nullopt and `error` says why.
std::optional<RuntimeOptions> parse_runtime_options(const std::vector<std::string>& args, std::string& error);

// $XDG_DATA_HOME/zorvane, else $HOME/.local/share/zorvane.
std::string default_profile_dir();

}  // namespace app
