/*
 * Fills in the updater's configuration from the build settings, the compiler's platform macros and
 * the running system. public_key_option reads the key from the command line, and its result can go
 * straight into host_config, where an empty text selects the build's key.
 */
#include "app/updater/host_config.h"

#include <cstdlib>

#include "app/build_config.h"
#include "app/updater/files.h"

namespace updater {

const char* build_target() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "darwin";
#else
    // Every platform other than Windows and Apple reports this name.
    return "linux";
#endif
}

const char* build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i686";
#else
    return "unknown";
#endif
}

base::Result<std::string> public_key_option(const std::vector<std::string>& args) {
    const std::string name = "--updater-pubkey";
    std::string value;
    // Starts after the program name. When the option is repeated, the last value wins.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                return base::fail(name + " needs a value");
            }
            // Steps over the value so that it is not examined as an option itself.
            value = args[++i];
        } else if (args[i].rfind(name + "=", 0) == 0) {
            // The name has 16 characters, so the value starts at index 17. Later equals signs,
            // such as Base64 padding, stay in it.
            value = args[i].substr(name.size() + 1);
            if (value.empty()) {
                return base::fail(name + " needs a value");
            }
        }
    }
    return value;
}

UpdaterConfig host_config(const std::string& service_url, const std::string& public_key) {
    UpdaterConfig config;
    config.service_url = service_url;
    config.endpoint = build_config::kUpdaterEndpoint;
    config.target = build_target();
    config.arch = build_arch();
    config.current_version = build_config::kVersion;
    config.public_key = public_key.empty() ? build_config::kUpdaterPublicKey : public_key;
    config.install_path = platform::running_executable();
    std::error_code error;
    // The overload with an error code does not throw, so a missing temporary folder leads to the
    // fallback below.
    config.temp_root = std::filesystem::temp_directory_path(error);
    if (error) config.temp_root = "/tmp";
    return config;
}

}  // namespace updater
