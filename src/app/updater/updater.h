#pragma once
// The updater: asks the service whether a newer release exists, downloads the offered package into a
// private folder, verifies its signature against the one configured key and replaces the installed
// program with it. Engine-neutral; HTTP goes through a Transport.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/updater/minisign.h"
#include "app/updater/transport.h"
#include "base/log.h"
#include "base/result.h"

namespace updater {

inline constexpr zlog::Logger kUpdaterLog{"app_lib::updater", "updater"};

struct UpdaterConfig {
    std::string service_url;      // scheme and host, no trailing slash
    std::string endpoint;         // path with {{target}}, {{arch}} and {{current_version}}
    std::string target;           // platform name of this build
    std::string arch;             // processor architecture of this build
    std::string current_version;  // the running version
    std::string public_key;       // Base64 text of the public-key file
    std::filesystem::path install_path;  // the program file an update replaces
    std::filesystem::path temp_root;     // parent of the private download folder
};

// What a check offers, as the page sees it.
struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::string notes;  // may be empty
    std::string date;   // may be empty
};

// Download progress; any member may be empty.
struct DownloadProgress {
    std::function<void(std::optional<std::uint64_t> total)> on_started;
    std::function<void(std::size_t chunk)> on_chunk;
    std::function<void()> on_finished;
};

// Largest answer and package accepted.
inline constexpr std::size_t kMaxAnswerBytes = 1 << 20;
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;

// The trusted comment of a package's signature must carry "version:<version>" so that an old
// package and its signature cannot be replayed under a newer version number.
bool trusted_comment_names_version(const std::string& comment, const std::string& version);

// Thread-safe: every method may run on any thread, concurrently.
class Updater {
public:
    Updater(UpdaterConfig config, Transport& transport);
    ~Updater();

    // The endpoint with the placeholders filled in.
    std::string check_url() const;

    // nullopt when no update is offered. An offered update is remembered for download().
    base::Result<std::optional<UpdateInfo>> check();

    // Downloads the update the last check offered and verifies it. One download at a time.
    base::Result<> download(const DownloadProgress& progress);

    // Replaces the installed program with the verified download, atomically: on any failure the
    // installed program is left as it was.
    base::Result<> install();

private:
    struct Offer {
        UpdateInfo info;
        std::string url;
        Signature signature;
    };
    class Package;

    const UpdaterConfig config_;
    const base::Result<PublicKey> key_;
    Transport& transport_;

    std::mutex mutex_;
    std::optional<Offer> offer_;        // guarded by mutex_
    std::unique_ptr<Package> package_;  // guarded by mutex_; verified, ready to install
    bool downloading_ = false;          // guarded by mutex_
};

}  // namespace updater
