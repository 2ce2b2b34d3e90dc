#pragma once
// The updater as this host configures it: the service address, the endpoint and the public key of
// the build settings, with the key replaceable at run time by --updater-pubkey (same Base64 form;
// development and test runs sign with keys of their own).
#include <string>
#include <vector>

#include "app/updater/updater.h"

namespace updater {

// The platform name and processor architecture this build reports.
const char* build_target();
const char* build_arch();

// The value of --updater-pubkey KEY (or --updater-pubkey=KEY); "" when absent. An error when the
// option is given without a value.
base::Result<std::string> public_key_option(const std::vector<std::string>& args);

// `public_key` "" means the build's key.
UpdaterConfig host_config(const std::string& service_url, const std::string& public_key);

}  // namespace updater
