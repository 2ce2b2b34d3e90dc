// The updater's shell services through the real dispatcher: results, progress on the page's channel,
// the end of the process after an install, and names the updater does not own.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "app/updater/updater_service.h"
#include "bridge/dispatcher.h"
#include "test_support.h"

namespace {

using namespace updater;
using namespace updater::testing;
using bridge::Json;

// The fixture's service address and endpoint with target, arch and current version filled in. The
// transport matches addresses exactly, so this must change together with the fixture's config.
constexpr const char* kCheckUrl = "http://svc/api/update/linux/x86_64/1.0.18";

// The main thread of the test: tasks posted by the dispatcher run when the test pumps them.
class MainQueue {
public:
    // May be called from pool threads while the test waits in pump_until().
    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        ready_.notify_all();
    }
    // Runs posted tasks until `done` holds; false after two seconds without it.
    bool pump_until(const std::function<bool()>& done) {
        // One deadline covers the whole call; running a task does not extend it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // `done` is looked at only between tasks. A condition that another thread makes true
        // without posting a task would go unnoticed until the time is up.
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                // False means that the deadline passed with the queue still empty; a task that is
                // already queued is still taken.
                if (!ready_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) return false;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs after the lock is released, because a task may post another one and would
            // otherwise block on the mutex.
            task();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;  // guarded by mutex_
};

// Stands in for the page's end of a channel: it keeps JSON messages in the order they were sent,
// drops bytes and always counts as open. The mutex lets a download send from a pool thread while
// the test reads a copy.
class RecordingChannel final : public bridge::Channel {
public:
    void send_json(const Json& message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    void send_bytes(bridge::Bytes) override {}
    bool open() const override { return true; }
    std::vector<Json> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Json> messages_;  // guarded by mutex_
};

// Wires a real updater, service, registry and dispatcher to a scripted network and a hand-pumped
// main thread. Each test sets the transport's answers, sends commands through call() and looks at
// the reply, the installed file, the channel and the count of process ends. The destructor joins
// the runtime first, since members declared after runtime_ are destroyed before it while pool jobs
// may still use them.
class UpdaterServiceTest : public ::testing::Test {
protected:
    UpdaterServiceTest() {
        installed_ = tmp_.path() / "zorvane";
        write_text(installed_, "old program");
        package_ = tmp_.path() / "package";
        write_text(package_, std::string(10000, 'p'));
        UpdaterConfig c;
        c.service_url = "http://svc";
        c.endpoint = "/api/update/{{target}}/{{arch}}/{{current_version}}";
        c.target = "linux";
        c.arch = "x86_64";
        c.current_version = "1.0.18";
        c.public_key = key_.public_key();
        c.install_path = installed_;
        c.temp_root = tmp_.path();
        updater_ = std::make_unique<Updater>(c, transport_);
        // Takes the place of ending the process. It counts instead of setting a flag, so
        // wait_for_end() can tell one end from two.
        service_ = std::make_unique<UpdaterService>(*updater_, [this] { ++ended_; });
        service_->register_commands(registry_);
        // A command that does not belong to the updater, for the test that other names still reach
        // their own handlers.
        registry_.add({"window|title", {}, bridge::RunsOn::main_thread, [](const bridge::Args&, const bridge::Caller&) {
                           return bridge::Outcome::value("ZORVANE");
                       }});
    }

    // Pool jobs finish before the objects they use go away.
    ~UpdaterServiceTest() override { runtime_.join(); }

    bool wait_for_end() {
        // Polls for at most 400 times 5 ms, two seconds in all, because the end may come after the
        // reply to the call.
        for (int i = 0; i < 400 && ended_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ended_ == 1;
    }

    void offer(std::size_t chunk = 4096) {
        transport_.set(kCheckUrl, {200, Json{{"version", "1.0.19"},
                                             {"url", "/files/package"},
                                             {"signature", key_.sign(package_, "version:1.0.19")}}
                                            .dump()});
        transport_.set("http://svc/files/package", {200, read_text(package_), true, chunk});
    }

    // Dispatches one call the way the page's bridge does and waits for its reply.
    bridge::Outcome call(const std::string& name, const Json& args = Json::object()) {
        // Filled by the reply callback while pump_until() below runs the posted tasks, so the test
        // thread needs no lock for it.
        std::optional<bridge::Outcome> outcome;
        dispatcher_.dispatch(
            name, args, bridge::Caller{"main"},
            [this](const Json& handle) -> bridge::ChannelPtr {
                // Only the handle with number 7 leads to the channel. The is_object() test comes
                // first because value() throws on JSON that is not an object.
                return handle.is_object() && handle.value("__zorvaneChannel__", 0) == 7 ? channel_ : nullptr;
            },
            [&outcome](bridge::Outcome o) { outcome = std::move(o); });
        // An EXPECT and not an ASSERT, since ASSERT returns without a value and this method must
        // return one; the fallback below turns a missing reply into an error outcome.
        EXPECT_TRUE(main_.pump_until([&] { return outcome.has_value(); })) << name << " never answered";
        return outcome.value_or(bridge::Outcome::error("no answer"));
    }

    TempDir tmp_;
    MinisignKey key_{tmp_.path()};
    fs::path installed_;
    fs::path package_;
    ScriptedTransport transport_;
    // Declared before the updater and the service, so it would outlive them; hence the explicit
    // join in the destructor.
    runtime::Runtime runtime_{1, 2};
    MainQueue main_;
    bridge::Registry registry_;
    bridge::Dispatcher dispatcher_{registry_, runtime_, [this](std::function<void()> task) { main_.post(std::move(task)); }};
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<UpdaterService> service_;
    std::shared_ptr<RecordingChannel> channel_ = std::make_shared<RecordingChannel>();
    std::atomic<int> ended_{0};
};

TEST_F(UpdaterServiceTest, CheckAnswersWithTheOfferOrNull) {
    // "No update" is a successful call with a null result, not an error.
    transport_.set(kCheckUrl, {204, ""});
    auto none = call("updater|check");
    ASSERT_TRUE(none.ok()) << none.error_text();
    EXPECT_TRUE(none.json().is_null());

    offer();
    auto some = call("updater|check");
    ASSERT_TRUE(some.ok()) << some.error_text();
    EXPECT_EQ(some.json()["version"], "1.0.19");
    EXPECT_EQ(some.json()["currentVersion"], "1.0.18");

    // Valid JSON without the needed fields, so the error has to come from the field check and not
    // from the parser.
    transport_.set(kCheckUrl, {200, "{}"});
    auto bad = call("updater|check");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error_text(), "check: malformed answer: `version` must be a non-empty text");
}

TEST_F(UpdaterServiceTest, APreparedCheckAnswersTheNextCheckOnce) {
    offer();
    service_->prepare_check(runtime_);
    auto first = call("updater|check");
    ASSERT_TRUE(first.ok()) << first.error_text();
    EXPECT_EQ(first.json()["version"], "1.0.19");
    // Exactly one request for a prepared check plus a call: the call used the prepared result and
    // sent nothing itself.
    EXPECT_EQ(transport_.requests(), std::vector<std::string>{kCheckUrl});

    // Taken once: the next check asks the service again and sees what it answers now.
    transport_.set(kCheckUrl, {204, ""});
    auto second = call("updater|check");
    ASSERT_TRUE(second.ok()) << second.error_text();
    EXPECT_TRUE(second.json().is_null());
    EXPECT_EQ(transport_.requests().size(), 2u);

    // The offer the prepared check found is the one a download then fetches.
    offer();
    service_->prepare_check(runtime_);
    ASSERT_TRUE(call("updater|check").ok());
    auto installed = call("updater|download_and_install");
    ASSERT_TRUE(installed.ok()) << installed.error_text();
    EXPECT_EQ(read_text(installed_), read_text(package_));
}

TEST_F(UpdaterServiceTest, DownloadAndInstallReportsProgressThenEndsTheProcess) {
    // 4000 does not divide the 10000-byte package, so the progress list must end with a shorter
    // chunk of 2000.
    offer(/*chunk=*/4000);
    ASSERT_TRUE(call("updater|check").ok());
    auto done = call("updater|download_and_install", {{"onEvent", {{"__zorvaneChannel__", 7}}}});
    ASSERT_TRUE(done.ok()) << done.error_text();
    EXPECT_EQ(read_text(installed_), read_text(package_));
    EXPECT_TRUE(wait_for_end());

    // The whole list is compared, so order and number of events count as well as their contents.
    const std::vector<Json> expected = {
        {{"event", "Started"}, {"data", {{"contentLength", 10000}}}},
        {{"event", "Progress"}, {"data", {{"chunkLength", 4000}}}},
        {{"event", "Progress"}, {"data", {{"chunkLength", 4000}}}},
        {{"event", "Progress"}, {"data", {{"chunkLength", 2000}}}},
        {{"event", "Finished"}},
    };
    EXPECT_EQ(channel_->messages(), expected);
}

TEST_F(UpdaterServiceTest, SeparateDownloadAndInstallAndTheirErrors) {
    // Comes before any check or download, so there is nothing to install yet.
    auto early = call("updater|install");
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error_text(), "install: no verified update has been downloaded");

    offer();
    ASSERT_TRUE(call("updater|check").ok());
    // A bad `onEvent` is refused and not treated as missing. The plain download below still
    // succeeds, so the refusal must leave the offer in place.
    auto bad_channel = call("updater|download", {{"onEvent", "not a channel"}});
    ASSERT_FALSE(bad_channel.ok());
    EXPECT_EQ(bad_channel.error_text(), "updater|download: `onEvent` must be a channel");

    ASSERT_TRUE(call("updater|download").ok());  // no progress channel: fine
    // Downloading alone must neither replace the program nor end the process; both belong to the
    // install step.
    EXPECT_EQ(read_text(installed_), "old program");
    EXPECT_EQ(ended_, 0);
    ASSERT_TRUE(call("updater|install").ok());
    EXPECT_EQ(read_text(installed_), read_text(package_));
    EXPECT_TRUE(wait_for_end());
}

TEST_F(UpdaterServiceTest, WithSelfUpdateOffNothingIsAskedOrReplaced) {
    service_ = std::make_unique<UpdaterService>(*updater_, [this] { ++ended_; }, SelfUpdate::off);
    service_->register_commands(registry_);  // replaces the commands of the service made by the fixture
    // An update is on offer although nothing may fetch it; without it the null answer below would
    // prove nothing.
    offer();
    service_->prepare_check(runtime_);
    auto checked = call("updater|check");
    ASSERT_TRUE(checked.ok()) << checked.error_text();
    EXPECT_TRUE(checked.json().is_null());
    for (const char* name : {"updater|download", "updater|install", "updater|download_and_install"}) {
        auto refused = call(name);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error_text(), std::string(name) + ": updates come from the package manager");
    }
    // Covers the prepared check as well as the commands: with updates off no request may leave at
    // all.
    EXPECT_TRUE(transport_.requests().empty());
    EXPECT_EQ(read_text(installed_), "old program");
    EXPECT_EQ(ended_, 0);
}

TEST_F(UpdaterServiceTest, OtherNamesGoToTheOtherServices) {
    auto title = call("window|title");
    ASSERT_TRUE(title.ok());
    EXPECT_EQ(title.json(), "ZORVANE");
    // Near misses of real names, with an unknown, empty or absent part after the bar. They must
    // get the general "not found" text and no error of the updater's own.
    for (const char* name : {"updater|relaunch", "updater|", "updater", "process|relaunch"}) {
        auto outcome = call(name);
        ASSERT_FALSE(outcome.ok()) << name;
        EXPECT_EQ(outcome.error_text(), std::string("command ") + name + " not found");
    }
}

}  // namespace
