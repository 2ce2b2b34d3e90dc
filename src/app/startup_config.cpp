/*
 * Turns the webview switch text and the command line into the settings, the help and version texts
 * and the profile folder that are needed before the engine starts. The functions keep no state
 * between calls, and the two that walk the arguments start at index 1, after the program name.
 * Each walks them separately: info_request looks for a request to print a text,
 * parse_runtime_options collects the values. option_takes_value tells info_request which arguments
 * to jump over, so its names must stay in step with those the parser accepts.
 */
#include "app/startup_config.h"

#include <cstdlib>
#include <sstream>

#include "app/build_config.h"
#include "app/ice_config.h"

namespace app {

// The last literal ends in "=" and the origin is appended to it directly. No switch may contain a
// space, because engine_switches splits this text at whitespace.
std::string webview_switch_text() {
    return std::string("--use-fake-ui-for-media-stream --enable-media-stream --allow-running-insecure-content "
                       "--autoplay-policy=no-user-gesture-required --unsafely-treat-insecure-origin-as-secure=") +
           kDevServerOrigin;
}

// The five switches of webview_switch_text() come out as four for a normal user and as five for
// root, in their original order with --no-sandbox last.
std::vector<std::string> engine_switches(const std::string& switch_text, bool running_as_root) {
    std::vector<std::string> out;
    std::istringstream in(switch_text);
    // Extraction skips runs of whitespace, so an empty text or doubled spaces produce no empty
    // switches.
    for (std::string s; in >> s;) {
        // That switch grants every frame's media request before the page's permission hook is asked;
        // the hook grants our own pages without a prompt and refuses everyone else.
        if (s != kFakeMediaUiSwitch) out.push_back(s);
    }
    if (running_as_root) out.emplace_back("--no-sandbox");
    return out;
}

// Arguments are read from left to right and a repeated option overwrites the earlier value.
// Unknown arguments are passed over without an error.
base::Result<RuntimeOptions> parse_runtime_options(const std::vector<std::string>& args) {
    RuntimeOptions options;
    struct Known {
        const char* name;
        // A pointer to member lets one loop fill whichever field belongs to the matched name; a
        // further text option needs only one more row in the table.
        std::string RuntimeOptions::*field;
    };
    static const Known kKnown[] = {{"--service-url", &RuntimeOptions::service_url},
                                   {"--profile-dir", &RuntimeOptions::profile_dir},
                                   {"--download-dir", &RuntimeOptions::download_dir}};
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        for (const auto& known : kKnown) {
            const std::string name = known.name;
            if (arg == name) {
                // Covers both an option at the very end and an empty value. With two arguments,
                // the program and --profile-dir, i is 1 and i + 1 reaches the size, so this is an
                // error.
                if (i + 1 >= args.size() || args[i + 1].empty()) {
                    return base::fail(name + " needs a value");
                }
                // Moves past the value so that it is not read as an option of its own. arg still
                // refers to the name, so the rest of the inner loop cannot match the value by
                // mistake.
                options.*known.field = args[++i];
            } else if (arg.rfind(name + "=", 0) == 0) {
                // For --profile-dir=/tmp/p the name has 13 characters, so the value starts at
                // index 14. The "=" is part of the match, which keeps a longer name such as
                // --profile-directory from matching.
                options.*known.field = arg.substr(name.size() + 1);
                if ((options.*known.field).empty()) {
                    return base::fail(name + " needs a value");
                }
            }
        }
    }
    // rfind with position 0 tests the start of the text only, and case matters. An empty value
    // passes because it stands for the default service.
    if (!options.service_url.empty() && options.service_url.rfind("http://", 0) != 0 &&
        options.service_url.rfind("https://", 0) != 0) {
        return base::fail("--service-url must be an http:// or https:// address");
    }
    while (options.service_url.size() > 1 && options.service_url.back() == '/') options.service_url.pop_back();
    return options;
}

// Matches the bare name only. In the --name=value form the value is in the same argument, so
// nothing after it may be skipped.
bool option_takes_value(std::string_view arg) {
    return arg == "--service-url" || arg == "--profile-dir" || arg == "--download-dir" || arg == "--updater-pubkey" ||
           is_ice_option(arg);
}

// The first request found wins: --help before --version prints the help.
InfoRequest info_request(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") return InfoRequest::help;
        if (args[i] == "--version") return InfoRequest::version;
        // Jumps over the value, so --profile-dir --help names a folder called --help and yields
        // none.
        if (option_takes_value(args[i])) ++i;
    }
    return InfoRequest::none;
}

// The leading std::string makes each + a string concatenation; neighbouring literals are joined by
// the compiler before that.
std::string help_text(bool updater_enabled) {
    std::string text = std::string("Usage: zorvane [OPTION]... [LINK]\n") + build_config::kProductName +
                       " " + build_config::kVersion + ", desktop messenger and voice client.\n"
                       "\n"
                       "Options:\n"
                       "  --service-url URL     service base the pages use (default: " + build_config::kServiceHost + ")\n"
                       "  --profile-dir DIR     engine profile, local storage and the single-instance lock\n"
                       "                        (default: ~/.local/share/zorvane); two profiles run side by side\n"
                       "  --download-dir DIR    save downloaded files here without asking (default: ask each time)\n"
                       "  --stun-url URL        a STUN server of every call (repeat for more; replaces the build's\n"
                       "                        list; \"none\" for no STUN server)\n"
                       "  --turn-url URL        a TURN server of every call, turn: or turns: (repeat for more;\n"
                       "                        replaces the build's list; \"none\" for no relay)\n"
                       "  --turn-user NAME      the TURN user name (default: the build's)\n"
                       "  --turn-credential SECRET  the TURN credential (default: the build's)\n"
                       "  --service-turn-credentials on|off  take the service's time-limited TURN user when it\n"
                       "                        offers one, keeping the pair above as the fallback (default: on)\n";
    if (updater_enabled) {
        text += "  --updater-pubkey KEY  the key update packages must be signed with: Base64 of a minisign\n"
                "                        public-key file (default: the key of this build)\n";
    }
    text += "  --help                show this help and exit\n"
            "  --version             show the version and exit\n"
            "\n"
            "LINK: an invitation, zorvane://invite/CODE or <service>/?invite=CODE. A running ZORVANE with\n"
            "the same profile opens it and comes to the front; this start then ends.\n"
            "\n"
            "Environment:\n"
            "  ZORVANE_LOG=error|warn|info|debug|trace  host diagnostics on standard error (none by default)\n"
            "  QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:PORT  the engine's remote-debugging port (off by default)\n"
            "  ZORVANE_ICE_SERVERS=none  no STUN or TURN server at all, for the pages and the native\n"
            "                            screen-share sender (options above included)\n";
    if (!updater_enabled) text += "\nUpdates come from the package manager; this build does not update itself.\n";
    return text;
}

std::string version_text() { return std::string(build_config::kProductName) + " " + build_config::kVersion + "\n"; }

// An environment variable that is set but empty counts as unset. With neither variable usable, the
// folder is relative to the working directory, so it depends on where the program was started.
std::string default_profile_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/zorvane";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/zorvane";
    return "./zorvane-profile";
}

}  // namespace app
