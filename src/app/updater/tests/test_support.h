/*
 * Puts real files, real signatures and a played network under the updater tests. A test makes a
 * TempDir, has MinisignKey run the external tool to write keys and signatures there, and gives
 * signature text and package bytes to a ScriptedTransport, which plays them back as HTTP answers
 * through the Transport interface. The folder must exist before the keys and packages made in it.
 * The transport can be used from a download thread and the test body at once, so its state is kept
 * under one mutex.
 */
#pragma once
// Shared fixtures of the updater tests: real minisign keys and signatures made by Debian's minisign
// tool, a scripted transport and temporary folders.
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/updater/transport.h"

namespace updater::testing {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a comparison with expected contents fails
// instead of throwing.
inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces earlier contents; the parent folder must already exist, because opening a file does not
// create it.
inline void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string base64(const std::string& raw) {
    // The length macro counts the terminating zero: 3 raw bytes need 5 places here and leave a
    // string of 4.
    std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A temporary folder removed with its contents.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X characters, so it needs a string it may
        // change.
        std::string pattern = (fs::temp_directory_path() / "zorvane-updater-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The overload taking an error code does not throw on a failed removal, which matters
        // inside a destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Runs the minisign tool; true when it exited with 0.
inline bool run_minisign(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // execv wants a null-ended array of writable char pointers. They point into `tool` and
        // `copy`, so both must stay alive and unchanged until the call.
        std::vector<char*> argv;
        std::string tool = ZORVANE_MINISIGN_TOOL;
        argv.push_back(tool.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Keeps the tool's own messages out of the test output; the caller judges by the exit
        // status alone.
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal counts as a failure, and so does exit status 127, which the child
    // uses when execv returns.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A key pair made by the minisign tool (no password).
class MinisignKey {
public:
    // Throws when the tool fails, so a test never goes on with missing key files. Pairs in one
    // folder need different names, since -f overwrites existing files.
    explicit MinisignKey(const fs::path& dir, const std::string& name = "key") {
        pub_ = dir / (name + ".pub");
        sec_ = dir / (name + ".key");
        if (!run_minisign({"-G", "-f", "-W", "-p", pub_.string(), "-s", sec_.string()})) {
            throw std::runtime_error("minisign -G failed");
        }
    }
    // The configured form: Base64 of the public-key file.
    std::string public_key() const { return base64(public_file()); }
    std::string public_file() const { return read_text(pub_); }

    // The signature file text for `file`.
    std::string sign(const fs::path& file, const std::string& trusted_comment, bool legacy = false) const {
        // Signing the same file again overwrites this path, so callers keep the returned text and
        // not the file.
        const fs::path sig = file.string() + ".minisig";
        std::vector<std::string> args = {"-S", "-s", sec_.string(), "-m", file.string(), "-x", sig.string(),
                                         "-t", trusted_comment};
        // Goes in right behind "-S", before the options that take values.
        if (legacy) args.insert(args.begin() + 1, "-l");
        if (!run_minisign(args)) throw std::runtime_error("minisign -S failed");
        return read_text(sig);
    }

private:
    fs::path pub_;
    fs::path sec_;
};

// Answers GETs from a table of addresses; unknown addresses fail like a refused connection.
class ScriptedTransport final : public Transport {
public:
    // One scripted answer. `chunk` must not be zero, or the loop in get() would not advance; with
    // `send_length` off the head carries no length.
    struct Reply {
        long status = 200;
        std::string body;
        bool send_length = true;
        std::size_t chunk = 4096;
    };

    void set(const std::string& url, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[url] = std::move(reply);
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Holds every body until release() (to keep a download running).
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    // Wakes each waiting get(); the flag is cleared under the lock first, so a woken thread finds
    // it already false.
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }

    base::Result<Response> get(const std::string& url, const std::function<bool(const ResponseHead&)>& on_head,
                         const std::function<bool(std::span<const std::uint8_t>)>& on_data) override {
        Reply reply;
        {
            std::unique_lock lock(mutex_);
            // Logged before the wait, so a test can see from requests() that a held transfer has
            // arrived.
            requests_.push_back(url);
            // Waits ahead of on_head, so a held request delivers neither head nor data.
            released_.wait(lock, [this] { return !held_; });
            auto it = replies_.find(url);
            if (it == replies_.end()) return base::fail("network: Failed to connect to " + url + ": Connection refused");
            // Copied so that the callbacks run without the lock and a later set() cannot change a
            // body that is being delivered.
            reply = it->second;
        }
        ResponseHead head{reply.status, reply.send_length ? std::optional<std::uint64_t>(reply.body.size()) : std::nullopt};
        if (!on_head(head)) return base::fail("network: transfer stopped");
        for (std::size_t at = 0; at < reply.body.size(); at += reply.chunk) {
            // The last piece may be shorter: 10000 bytes in chunks of 4096 arrive as 4096, 4096
            // and 1808. An empty body makes no on_data call at all.
            const std::size_t n = std::min(reply.chunk, reply.body.size() - at);
            if (!on_data(std::span(reinterpret_cast<const std::uint8_t*>(reply.body.data() + at), n))) {
                return base::fail("network: transfer stopped");
            }
        }
        return Response{reply.status};
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::map<std::string, Reply> replies_;  // guarded by mutex_
    std::vector<std::string> requests_;     // guarded by mutex_
    bool held_ = false;                     // guarded by mutex_
};

}  // namespace updater::testing
