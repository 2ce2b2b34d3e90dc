/*
 * Takes an update from offer to installed program in three steps that must run in order. check()
 * asks the service, validates its JSON answer and stores the result in offer_. download() copies
 * that offer, streams the package to disk, verifies it and stores it in package_. install() takes
 * package_ out and writes its bytes over the installed program. The mutex guards these hand-over
 * points and is not held during a transfer, so downloading_ keeps a second download out meanwhile.
 */
#include "app/updater/updater.h"

#include <nlohmann/json.hpp>

#include <sstream>

#include "app/updater/files.h"
#include "app/updater/version.h"
#include "base/log.h"

namespace updater {
namespace {


// `from` must not be empty. The search resumes after the inserted text, so a value that itself
// contains the placeholder is not expanded again and the loop ends.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A missing key and a value that is not text, such as null, both give an empty string, so an
// optional field cannot fail a check.
std::string optional_text(const nlohmann::json& answer, const char* key) {
    auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// A verified package in its private folder; the folder goes when this does.
class Updater::Package {
public:
    // Takes over the folder along with the path, so the file stays on disk until install() has
    // used it.
    Package(platform::PrivateDir dir, std::filesystem::path file, std::string version)
        : dir_(std::move(dir)), file_(std::move(file)), version_(std::move(version)) {}
    const std::filesystem::path& file() const { return file_; }
    const std::string& version() const { return version_; }

private:
    platform::PrivateDir dir_;
    std::filesystem::path file_;
    std::string version_;
};

// Splits the comment on whitespace and wants one whole word to match. For version 1.0.1 the word
// "version:1.0.1" passes but "version:1.0.10" does not, which a substring search would let
// through.
bool trusted_comment_names_version(const std::string& comment, const std::string& version) {
    std::istringstream words(comment);
    for (std::string word; words >> word;) {
        if (word == "version:" + version) return true;
    }
    return false;
}

// config_ is declared before key_, so it is already filled when key_ is parsed from it. A bad key
// does not stop construction: the error stays in key_ and check() returns it.
Updater::Updater(UpdaterConfig config, Transport& transport)
    : config_(std::move(config)), key_(parse_public_key(config_.public_key)), transport_(transport) {
    if (!key_) {
        ZLOG(error, kUpdaterLog) << key_.error();
    }
}

// Defined here because destroying package_ needs the complete Package type, which the header only
// declares.
Updater::~Updater() = default;

std::string Updater::check_url() const {
    std::string path = config_.endpoint;
    replace_all(path, "{{target}}", config_.target);
    replace_all(path, "{{arch}}", config_.arch);
    replace_all(path, "{{current_version}}", config_.current_version);
    return config_.service_url + path;
}

// Only a 204 or a fully validated answer changes offer_; an error return leaves the earlier offer
// in place for download().
base::Result<std::optional<UpdateInfo>> Updater::check() {
    if (!key_) return base::fail(key_.error());
    const std::string url = check_url();
    ZLOG(debug, kUpdaterLog) << "checking " << url;

    std::string body;
    bool too_large = false;
    auto response = transport_.get(
        url, [](const ResponseHead&) { return true; },
        [&](std::span<const std::uint8_t> chunk) {
            // Tested before appending, so body never grows past kMaxAnswerBytes (1048576),
            // whatever length was announced.
            too_large = body.size() + chunk.size() > kMaxAnswerBytes;
            if (!too_large) body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            return !too_large;
        });
    // Comes before the response test because stopping the transfer also makes get() fail, and that
    // error would hide the real reason.
    if (too_large) return base::fail("check: the answer is too large");
    if (!response) return base::fail("check: " + response.error());
    const long status = response.value().status;
    if (status == 204) {
        std::lock_guard lock(mutex_);
        offer_.reset();
        return std::optional<UpdateInfo>();
    }
    if (status != 200) return base::fail("check: the service answered HTTP " + std::to_string(status));

    // With exceptions off, bad JSON gives a discarded value. That is not an object, so the next
    // test catches it together with arrays and plain values.
    const auto answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!answer.is_object()) return base::fail("check: malformed answer: not a JSON object");
    for (const char* key : {"version", "url", "signature"}) {
        auto it = answer.find(key);
        if (it == answer.end() || !it->is_string() || it->get<std::string>().empty()) {
            return base::fail(std::string("check: malformed answer: `") + key + "` must be a non-empty text");
        }
    }
    Offer offer;
    offer.info.version = answer["version"].get<std::string>();
    offer.info.current_version = config_.current_version;
    offer.info.notes = optional_text(answer, "notes");
    offer.info.date = optional_text(answer, "pub_date");

    const auto offered = parse_version(offer.info.version);
    const auto running = parse_version(config_.current_version);
    if (!offered) return base::fail("check: malformed answer: bad version " + offer.info.version);
    // Equal versions are refused too: with 1.0.18 running, an offer of 1.0.18+build.7 compares as
    // 0. If the running version does not parse, every offer is refused, since none can be shown to
    // be newer.
    if (!running || compare_versions(*offered, *running) <= 0) {
        return base::fail("check: refused version " + offer.info.version + ": not newer than " + config_.current_version);
    }

    offer.url = answer["url"].get<std::string>();
    // One leading slash means a path on the service, so "/p" becomes service_url + "/p".
    // "//host/p" would name another host, so it skips this branch and fails the scheme test below.
    if (starts_with(offer.url, "/") && !starts_with(offer.url, "//")) {
        offer.url = config_.service_url + offer.url;
    } else if (!starts_with(offer.url, "https://") && !starts_with(offer.url, "http://")) {
        return base::fail("check: malformed answer: the package address must be http(s) or a path");
    }

    auto signature = parse_signature(answer["signature"].get<std::string>());
    if (!signature) return base::fail("check: " + signature.error());
    offer.signature = std::move(signature.value());

    // Copied now because offer is moved into offer_ before the return.
    UpdateInfo info = offer.info;
    ZLOG(info, kUpdaterLog) << "version " << info.version << " offered";
    std::lock_guard lock(mutex_);
    offer_ = std::move(offer);
    return std::optional<UpdateInfo>(std::move(info));
}

base::Result<> Updater::download(const DownloadProgress& progress) {
    Offer offer;
    {
        std::lock_guard lock(mutex_);
        if (!offer_) return base::fail("download: no update is offered");
        if (downloading_) return base::fail("download: an update is already being downloaded");
        // Set under the same lock as the test, so two concurrent calls cannot both pass. The offer
        // is copied because a check() during the download may replace or clear offer_.
        downloading_ = true;
        offer = *offer_;
    }
    // Clears downloading_ on each return below, early failures included.
    struct ClearFlag {
        Updater& self;
        ~ClearFlag() {
            std::lock_guard lock(self.mutex_);
            self.downloading_ = false;
        }
    } clear_flag{*this};

    // dir stays a local until Package takes it over at the end, so a failed download drops its
    // folder on return.
    auto dir = platform::PrivateDir::create(config_.temp_root);
    if (!dir) return base::fail("download: " + dir.error());
    const auto file_path = dir.value().path() / "package";
    auto file = platform::NewFile::create(file_path);
    if (!file) return base::fail("download: " + file.error());

    ZLOG(info, kUpdaterLog) << "downloading " << offer.url;
    std::uint64_t received = 0;
    std::string stop_reason;  // why a callback ended the transfer
    auto response = transport_.get(
        offer.url,
        [&](const ResponseHead& head) {
            // Stops before the body, so an error page is never stored as a package.
            if (head.status != 200) {
                stop_reason = "the service answered HTTP " + std::to_string(head.status);
                return false;
            }
            if (head.content_length && *head.content_length > kMaxPackageBytes) {
                stop_reason = "the package is too large";
                return false;
            }
            if (progress.on_started) progress.on_started(head.content_length);
            return true;
        },
        [&](std::span<const std::uint8_t> chunk) {
            // Counts what really arrives, since the announced length may be absent or wrong.
            // Counting before writing keeps the file within kMaxPackageBytes (1073741824).
            received += chunk.size();
            if (received > kMaxPackageBytes) {
                stop_reason = "the package is too large";
                return false;
            }
            if (auto written = file.value().write(chunk); !written) {
                stop_reason = "cannot store the package: " + written.error();
                return false;
            }
            if (progress.on_chunk) progress.on_chunk(chunk.size());
            return true;
        });
    if (!stop_reason.empty()) return base::fail("download: " + stop_reason);
    if (!response) return base::fail("download: " + response.error());
    if (auto closed = file.value().close(); !closed) return base::fail("download: cannot store the package: " + closed.error());
    // Reports the end of the transfer, not success: the tests below can still reject the package.
    if (progress.on_finished) progress.on_finished();

    // The signature is checked over the bytes read back from disk, so it covers what was stored,
    // not just what passed through the callback.
    auto bytes = platform::read_file(file_path, kMaxPackageBytes);
    if (!bytes) return base::fail("download: " + bytes.error());
    if (bytes.value().empty()) return base::fail("download: the package is empty");
    // key_ holds a key here: an offer exists only after a check() that got past its own key test.
    if (auto verified = verify_signature(key_.value(), offer.signature, bytes.value()); !verified) {
        ZLOG(warn, kUpdaterLog) << "rejected " << offer.url << ": " << verified.error();
        return base::fail(verified.error());
    }
    if (!trusted_comment_names_version(offer.signature.trusted_comment, offer.info.version)) {
        ZLOG(warn, kUpdaterLog) << "rejected " << offer.url << ": trusted comment without the version";
        return base::fail("signature: the trusted comment does not name version " + offer.info.version);
    }

    ZLOG(info, kUpdaterLog) << "version " << offer.info.version << " downloaded and verified";
    auto package = std::make_unique<Package>(std::move(dir.value()), file_path, offer.info.version);
    // Declared after clear_flag, so this lock is released first. clear_flag's destructor then
    // takes the same mutex and would deadlock if it were still held.
    std::lock_guard lock(mutex_);
    package_ = std::move(package);
    return base::Done{};
}

base::Result<> Updater::install() {
    // Moved out under the lock, so two concurrent calls cannot install the same package. As a
    // local it goes when install() returns, so another attempt needs a new download, even after a
    // failure.
    std::unique_ptr<Package> package;
    {
        std::lock_guard lock(mutex_);
        package = std::move(package_);
    }
    if (!package) return base::fail("install: no verified update has been downloaded");
    if (config_.install_path.empty()) return base::fail("install: the installed program is unknown");

    // The private folder is ours alone, so the bytes read back are the bytes that were verified.
    auto bytes = platform::read_file(package->file(), kMaxPackageBytes);
    if (!bytes) return base::fail("install: " + bytes.error());
    if (auto replaced = platform::replace_file(config_.install_path, bytes.value()); !replaced) {
        ZLOG(error, kUpdaterLog) << "install failed: " << replaced.error();
        return base::fail("install: " + replaced.error());
    }
    ZLOG(info, kUpdaterLog) << "installed version " << package->version() << " at " << config_.install_path.string();
    return base::Done{};
}

}  // namespace updater
