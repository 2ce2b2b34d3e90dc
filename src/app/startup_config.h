#pragma once
// What the host configures before the shell comes up: the webview switches, the engine switches
// derived from them, and the runtime options of development and test runs.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app {

// Origin of the local page development server, allowed media capture while developing.
inline constexpr const char* kDevServerOrigin = "http://localhost:5173";

// The exact switch list of WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: five switches, single spaces.
std::string webview_switch_text();

// Grants media capture to any frame without asking anyone.
inline constexpr const char* kFakeMediaUiSwitch = "--use-fake-ui-for-media-stream";

// The switches as given to the engine, less kFakeMediaUiSwitch (media requests are answered by the
// pages' permission hook, which knows their origin), plus "--no-sandbox" when running as root (the
// engine refuses to start as root with its sandbox on).
std::vector<std::string> engine_switches(const std::string& switch_text, bool running_as_root);

struct RuntimeOptions {
    std::string service_url;  // "" = the build-time service host
    std::string profile_dir;  // "" = the default profile folder
    std::string download_dir;  // "" = ask where to save each download
};

// Reads --service-url URL, --profile-dir DIR and --download-dir DIR (also --name=value); other arguments are left to
// the toolkit. A malformed option is an error that says why.
base::Result<RuntimeOptions> parse_runtime_options(const std::vector<std::string>& args);

// True for the options whose value is the next argument: --service-url, --profile-dir, --download-dir,
// --updater-pubkey and the ICE options (app/ice_config.h).
bool option_takes_value(std::string_view arg);

// --help (-h) and --version print a text and end the program before the engine starts, so they work
// without a display.
enum class InfoRequest { none, help, version };
InfoRequest info_request(const std::vector<std::string>& args);
std::string help_text(bool updater_enabled);
std::string version_text();

// $XDG_DATA_HOME/zorvane, else $HOME/.local/share/zorvane.
std::string default_profile_dir();

}  // namespace app
