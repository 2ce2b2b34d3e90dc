/*
 * Drives the updater through check, download and install against a scripted service and packages
 * signed by the real tool. Each step depends on the one before: a check leaves an offer, a
 * download fetches and verifies it, and an install uses up the verified package. Most tests break
 * one link of that chain, then look at the exact error and at the disk, where the old program must
 * be unchanged and no download folder left. The last test runs two downloads at once to show that
 * the second is turned away.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "app/updater/updater.h"
#include "test_support.h"

namespace {

using namespace updater;
using namespace updater::testing;

constexpr const char* kService = "http://127.0.0.1:5999";
// kService followed by the endpoint of config() with its three placeholders filled in; a change to
// either must be made here too, since the transport looks up whole addresses.
constexpr const char* kCheckUrl = "http://127.0.0.1:5999/api/update/linux/x86_64/1.0.18";
constexpr const char* kPackageUrl = "http://127.0.0.1:5999/files/zorvane-1.0.19";

// Builds the service's JSON through the library, which escapes the line breaks of the multi-line
// signature.
std::string answer(const std::string& version, const std::string& url, const std::string& signature) {
    return nlohmann::json{{"version", version}, {"url", url}, {"signature", signature}, {"notes", "fixes"}}.dump();
}

// Records what a download reports. The callbacks from progress() hold a pointer to this object, so
// it must outlive the download.
struct Events {
    // The outer optional tells whether the start was reported at all, the inner one whether a
    // length came with it. A start without a length is a set outer value holding an empty one.
    std::optional<std::optional<std::uint64_t>> started;
    std::uint64_t received = 0;
    int chunks = 0;
    bool finished = false;
    DownloadProgress progress() {
        return {[this](std::optional<std::uint64_t> total) { started = total; },
                [this](std::size_t chunk) {
                    received += chunk;
                    ++chunks;
                },
                [this] { finished = true; }};
    }
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program gets a folder of its own, so counting the entries there shows any staging
        // file left behind.
        installed_ = tmp_.path() / "app" / "zorvane";
        fs::create_directories(installed_.parent_path());
        write_text(installed_, "old program");
        // A mode set on purpose, so that a test can see whether an install keeps it.
        fs::permissions(installed_, fs::perms(0755));
        fs::create_directories(tmp_.path() / "downloads");
        package_file_ = tmp_.path() / "zorvane-1.0.19";
        write_text(package_file_, std::string(20000, 'n') + "new program");
    }

    // An empty argument selects the fixture's own key, so an unconfigured key cannot be tested
    // through this helper.
    UpdaterConfig config(std::string public_key = {}) const {
        UpdaterConfig c;
        c.service_url = kService;
        c.endpoint = "/api/update/{{target}}/{{arch}}/{{current_version}}";
        c.target = "linux";
        c.arch = "x86_64";
        c.current_version = "1.0.18";
        c.public_key = public_key.empty() ? key_.public_key() : public_key;
        c.install_path = installed_;
        c.temp_root = tmp_.path() / "downloads";
        return c;
    }

    // Offers version 1.0.19 with the package and this signature.
    void offer(const std::string& signature, const std::string& version = "1.0.19") {
        transport_.set(kCheckUrl, {200, answer(version, kPackageUrl, signature)});
        transport_.set(kPackageUrl, {200, read_text(package_file_)});
    }

    // Checks the contents and also that the program is the only entry in its folder, so a leftover
    // staging file counts as a change.
    bool installed_untouched() const {
        return read_text(installed_) == "old program" &&
               std::distance(fs::directory_iterator(installed_.parent_path()), fs::directory_iterator()) == 1;
    }
    bool downloads_empty() const { return fs::is_empty(tmp_.path() / "downloads"); }

    TempDir tmp_;
    // Writes its files straight into the temporary folder, outside "app" and "downloads", where
    // they would upset the counts above.
    MinisignKey key_{tmp_.path(), "release"};
    ScriptedTransport transport_;
    fs::path installed_;
    fs::path package_file_;
};

TEST_F(UpdaterTest, CheckAsksTheEndpointAndReportsTheOffer) {
    Updater updater(config(), transport_);
    EXPECT_EQ(updater.check_url(), kCheckUrl);

    transport_.set(kCheckUrl, {204, ""});
    auto none = updater.check();
    ASSERT_TRUE(none) << none.error();
    // The call succeeded, but the optional inside is empty: no update is a normal answer.
    EXPECT_FALSE(none.value());

    offer(key_.sign(package_file_, "version:1.0.19"));
    auto some = updater.check();
    ASSERT_TRUE(some) << some.error();
    ASSERT_TRUE(some.value());
    EXPECT_EQ(some.value()->version, "1.0.19");
    EXPECT_EQ(some.value()->current_version, "1.0.18");
    EXPECT_EQ(some.value()->notes, "fixes");
    EXPECT_EQ(transport_.requests(), (std::vector<std::string>{kCheckUrl, kCheckUrl}));

    // A later "no update" withdraws the offer.
    transport_.set(kCheckUrl, {204, ""});
    ASSERT_TRUE(updater.check());
    // Empty braces pass no progress callbacks, which download() has to accept.
    auto download = updater.download({});
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error(), "download: no update is offered");
}

TEST_F(UpdaterTest, CheckRejectsBadAnswersAndVersionsNotNewer) {
    const std::string sig = key_.sign(package_file_, "version:1.0.19");
    struct Case {
        ScriptedTransport::Reply reply;
        const char* error;
    };
    // The versions cover an equal one, an older one and a pre-release of the current one, which
    // sorts below 1.0.18. "//evil.example/pkg" starts with a slash like a path but would name
    // another host. The bad signature must already fail in the check, before any package is
    // fetched, and the oversized answer is just one byte above the limit.
    const std::vector<Case> cases = {
        {{200, answer("1.0.18", kPackageUrl, sig)}, "check: refused version 1.0.18: not newer than 1.0.18"},
        {{200, answer("1.0.17", kPackageUrl, sig)}, "check: refused version 1.0.17: not newer than 1.0.18"},
        {{200, answer("1.0.18-rc.1", kPackageUrl, sig)}, "check: refused version 1.0.18-rc.1: not newer than 1.0.18"},
        {{200, answer("latest", kPackageUrl, sig)}, "check: malformed answer: bad version latest"},
        {{200, answer("1.0.19", "file:///etc/passwd", sig)}, "check: malformed answer: the package address must be http(s) or a path"},
        {{200, answer("1.0.19", "//evil.example/pkg", sig)}, "check: malformed answer: the package address must be http(s) or a path"},
        {{200, answer("1.0.19", kPackageUrl, "garbage")}, "check: signature: expected the four lines of a signature file"},
        {{200, R"({"version":"1.0.19","url":"/x"})"}, "check: malformed answer: `signature` must be a non-empty text"},
        {{200, R"({"version":1019,"url":"/x","signature":"s"})"}, "check: malformed answer: `version` must be a non-empty text"},
        {{200, "<html>"}, "check: malformed answer: not a JSON object"},
        {{200, std::string(kMaxAnswerBytes + 1, ' ')}, "check: the answer is too large"},
        {{500, "oops"}, "check: the service answered HTTP 500"},
    };
    for (const auto& c : cases) {
        // A new updater for each case, so that no offer from an earlier one can hide a mistake.
        Updater updater(config(), transport_);
        transport_.set(kCheckUrl, c.reply);
        auto result = updater.check();
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error(), c.error);
        EXPECT_FALSE(updater.download({}));  // nothing was offered
    }
    // The network failing.
    Updater unreachable([&] {
        // The transport has no entry for this address, so it answers like a refused connection.
        auto c = config();
        c.service_url = "http://127.0.0.1:1";
        return c;
    }(), transport_);
    auto result = unreachable.check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("check: network: ", 0), 0u) << result.error();
}

TEST_F(UpdaterTest, AGoodPackageInstallsAtomicallyWithProgress) {
    for (bool send_length : {true, false}) {
        SCOPED_TRACE(send_length ? "with length" : "without length");
        // Puts the old program back for the second round, since the first one installed the new
        // package.
        write_text(installed_, "old program");
        Updater updater(config(), transport_);
        // The version stands between other fields, so it must be found anywhere in the trusted
        // comment and not just at its start.
        offer(key_.sign(package_file_, "timestamp:1 version:1.0.19 file:zorvane"));
        // Must follow offer(), whose plain entry for the same address it replaces.
        transport_.set(kPackageUrl, {200, read_text(package_file_), send_length, 3000});
        ASSERT_TRUE(updater.check());

        Events events;
        auto downloaded = updater.download(events.progress());
        ASSERT_TRUE(downloaded) << downloaded.error();
        const auto size = fs::file_size(package_file_);
        ASSERT_TRUE(events.started.has_value());
        EXPECT_EQ(*events.started, send_length ? std::optional<std::uint64_t>(size) : std::nullopt);
        EXPECT_EQ(events.received, size);
        // Division rounded up: the package has 20011 bytes, (20011 + 2999) / 3000 gives 7, which
        // is six chunks of 3000 and one of 2011.
        EXPECT_EQ(events.chunks, static_cast<int>((size + 2999) / 3000));
        EXPECT_TRUE(events.finished);
        EXPECT_EQ(read_text(installed_), "old program");  // downloading installs nothing

        auto installed = updater.install();
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(read_text(installed_), read_text(package_file_));
        EXPECT_EQ(fs::status(installed_).permissions(), fs::perms(0755));
        // No staging file is left beside the program, and the private download folder is gone.
        EXPECT_EQ(std::distance(fs::directory_iterator(installed_.parent_path()), fs::directory_iterator()), 1);
        EXPECT_TRUE(downloads_empty());
        // The verified package is used once.
        EXPECT_EQ(updater.install().error(), "install: no verified update has been downloaded");
    }
}

TEST_F(UpdaterTest, TheDownloadFolderIsPrivate) {
    Updater updater(config(), transport_);
    offer(key_.sign(package_file_, "version:1.0.19"));
    ASSERT_TRUE(updater.check());
    ASSERT_TRUE(updater.download({}));
    // Looks between download and install, the only time the folder exists; after an install it is
    // gone.
    auto it = fs::directory_iterator(tmp_.path() / "downloads");
    ASSERT_NE(it, fs::directory_iterator());
    struct stat dir {};
    ASSERT_EQ(::stat(it->path().c_str(), &dir), 0);
    // The mask leaves the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    struct stat file {};
    ASSERT_EQ(::stat((it->path() / "package").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST_F(UpdaterTest, BadPackagesInstallNothing) {
    MinisignKey other(tmp_.path(), "other");
    std::string tampered = read_text(package_file_);
    tampered[100] ^= 0x01;
    // An older release, correctly signed, replayed under a newer version number.
    const fs::path old_release = tmp_.path() / "zorvane-1.0.17";
    write_text(old_release, "old release");
    struct Case {
        const char* what;
        std::string signature;
        ScriptedTransport::Reply package;
        const char* error;
    };
    // The replayed release carries a valid signature by the right key, so only the version in its
    // signed comment, 1.0.17 against the offered 1.0.19, gives it away. The last two cases use a
    // good signature, so that the fetched answer is the only thing wrong.
    const std::vector<Case> cases = {
        {"flipped package byte", key_.sign(package_file_, "version:1.0.19"), {200, tampered},
         "signature: the package does not match its signature"},
        {"signed by another key", other.sign(package_file_, "version:1.0.19"), {200, read_text(package_file_)},
         "signature: made by key "},
        {"replayed old package", key_.sign(old_release, "version:1.0.17"), {200, read_text(old_release)},
         "signature: the trusted comment does not name version 1.0.19"},
        {"signature without a version", key_.sign(package_file_, "file:zorvane"), {200, read_text(package_file_)},
         "signature: the trusted comment does not name version 1.0.19"},
        {"package missing", key_.sign(package_file_, "version:1.0.19"), {404, "not found"},
         "download: the service answered HTTP 404"},
        {"empty package", key_.sign(package_file_, "version:1.0.19"), {200, ""}, "download: the package is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Updater updater(config(), transport_);
        offer(c.signature);
        transport_.set(kPackageUrl, c.package);
        // Must succeed in each case: the signatures are well formed, and their faults can show
        // only once the package is fetched.
        ASSERT_TRUE(updater.check());
        auto result = updater.download({});
        ASSERT_FALSE(result);
        // Compares the start only, because the text for a foreign key goes on with a key id.
        EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
        EXPECT_EQ(updater.install().error(), "install: no verified update has been downloaded");
        EXPECT_TRUE(installed_untouched());
        EXPECT_TRUE(downloads_empty());
    }
}

TEST_F(UpdaterTest, AMalformedKeyRefusesEveryCheck) {
    offer(key_.sign(package_file_, "version:1.0.19"));
    // The file has its comment line, but its key line is far too short. The constructor accepts it
    // and the error appears in check(), before any request is sent.
    Updater updater(config(base64("untrusted comment: x\nRWQ=\n")), transport_);
    auto result = updater.check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "public key: malformed key line");
    EXPECT_TRUE(transport_.requests().empty());
    EXPECT_TRUE(installed_untouched());
}

TEST_F(UpdaterTest, AFailedInstallLeavesTheProgramAsItWas) {
    auto c = config();
    // Download and verification still work with this target; only the install step can find out
    // that it is not a program file.
    c.install_path = tmp_.path() / "app";  // a folder, not a program file
    Updater updater(c, transport_);
    offer(key_.sign(package_file_, "version:1.0.19"));
    ASSERT_TRUE(updater.check());
    ASSERT_TRUE(updater.download({}));
    auto result = updater.install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "install: " + (tmp_.path() / "app").string() + " is not a regular file");
    EXPECT_TRUE(installed_untouched());
    // A failed install must clear away the verified package too, not only a successful one.
    EXPECT_TRUE(downloads_empty());

    // The transport still holds the offer, so a second updater with another target can go through
    // the same steps.
    c.install_path = tmp_.path() / "missing-folder" / "zorvane";
    Updater nowhere(c, transport_);
    ASSERT_TRUE(nowhere.check());
    ASSERT_TRUE(nowhere.download({}));
    result = nowhere.install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("install: cannot create a file beside ", 0), 0u) << result.error();
    // The install must not create missing folders on its own.
    EXPECT_FALSE(fs::exists(tmp_.path() / "missing-folder"));
}

TEST_F(UpdaterTest, OneDownloadAtATime) {
    Updater updater(config(), transport_);
    offer(key_.sign(package_file_, "version:1.0.19"));
    ASSERT_TRUE(updater.check());
    // Set after the check, which would otherwise wait in the transport forever.
    transport_.hold();
    // launch::async forces a thread of its own; a deferred call would start only at get(), and the
    // loop below would never end. That loop waits for the second request, the package after the
    // check, which is logged before the transport holds it.
    auto first = std::async(std::launch::async, [&] { return updater.download({}); });
    while (transport_.requests().size() < 2) std::this_thread::yield();
    // Has to be refused without reaching the transport, where it would be held like the first one
    // and hang the test.
    auto second = updater.download({});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "download: an update is already being downloaded");
    // Must come before get(), which waits for the held download to finish.
    transport_.release();
    auto done = first.get();
    EXPECT_TRUE(done) << done.error();
    // The refused second call must not have harmed the package that the first one verified.
    EXPECT_TRUE(updater.install());
}

}  // namespace
