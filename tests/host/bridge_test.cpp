/*
 * Checks how page commands are decoded and dispatched, with no window or event loop. The decoding
 * tests feed JSON text to decode_args and inspect the variant it returns: decoded arguments, or an
 * error string. The dispatch test wires a registry, a runtime and a fallback service handler to
 * one dispatcher, then reads each reply from a shared optional that must be reset between calls.
 * Replies from async commands arrive only when the test runs the queued main-thread task itself.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "bridge/dispatcher.h"

namespace {

using bridge::ArgKind;
using bridge::Json;
using bridge::Outcome;
using bridge::RunsOn;

// Discards whatever is sent and always reports itself open, since these tests only need a non-null
// channel to be passed through decoding.
struct FakeChannel : bridge::Channel {
    void send_json(const Json&) override {}
    void send_bytes(bridge::Bytes) override {}
    bool open() const override { return true; }
};

// A null result means the value is no channel handle, which is how `"onFrame":{}` ends up
// rejected. The number inside the handle is ignored, so 1 and 3 resolve alike.
bridge::ChannelPtr resolve(const Json& handle) {
    if (handle.is_object() && handle.contains("__zorvaneChannel__")) return std::make_shared<FakeChannel>();
    return nullptr;
}

// The handler echoes sourceId behind "OK:", so a reply shows that the decoded argument reached it:
// "window:7" gives "OK:window:7".
bridge::Command capture_like() {
    return {"start_screen_capture",
            {{"sourceId", ArgKind::text}, {"onFrame", ArgKind::channel}},
            RunsOn::main_thread,
            [](const bridge::Args& a, const bridge::Caller&) { return Outcome::value("OK:" + a.text("sourceId")); }};
}

TEST(ArgumentDecoding, RejectsTheFirstMissingOrIllTypedKeyNamingCommandAndKey) {
    const auto command = capture_like();
    struct Case {
        const char* args;
        const char* expected_key;  // nullptr = accepted
    };
    // Extra keys are tolerated, while a number or null is not converted to text. With `{}` both
    // keys are missing and the error has to name sourceId, the one declared first.
    const Case cases[] = {
        {R"({"sourceId":"screen:1","onFrame":{"__zorvaneChannel__":1}})", nullptr},
        {R"({"sourceId":"screen:1","onFrame":{"__zorvaneChannel__":1},"extra":5})", nullptr},
        {R"({})", "sourceId"},
        {R"({"onFrame":{"__zorvaneChannel__":1}})", "sourceId"},
        {R"({"sourceId":42,"onFrame":{"__zorvaneChannel__":1}})", "sourceId"},
        {R"({"sourceId":null,"onFrame":{"__zorvaneChannel__":1}})", "sourceId"},
        {R"({"sourceId":"screen:1"})", "onFrame"},
        {R"({"sourceId":"screen:1","onFrame":"not a channel"})", "onFrame"},
        {R"({"sourceId":"screen:1","onFrame":{}})", "onFrame"},
    };
    for (const auto& c : cases) {
        auto result = bridge::decode_args(command, Json::parse(c.args), resolve);
        if (!c.expected_key) {
            EXPECT_TRUE(std::holds_alternative<bridge::Args>(result)) << c.args;
            continue;
        }
        // std::get below throws on the wrong alternative, so this check has to be fatal.
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.args;
        const auto& text = std::get<std::string>(result);
        EXPECT_NE(text.find("start_screen_capture"), std::string::npos) << text;
        EXPECT_NE(text.find(c.expected_key), std::string::npos) << text;
    }
}

TEST(ArgumentDecoding, NonObjectArgumentsAreRejected) {
    const auto command = capture_like();
    for (const char* args : {"null", "[]", "\"text\"", "3"}) {
        auto result = bridge::decode_args(command, Json::parse(args), resolve);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << args;
        EXPECT_NE(std::get<std::string>(result).find("start_screen_capture"), std::string::npos);
    }
}

// Main-thread tasks are queued and run by the test, standing in for the event loop.
struct MainQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;

    // Called from a runtime worker while the test thread may be waiting in run_one, hence the lock
    // around the push.
    void post(std::function<void()> task) {
        std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
        ready.notify_one();
    }
    void run_one() {
        std::unique_lock lock(mutex);
        // The predicate covers a task posted before the wait began, and the timeout turns a lost
        // reply into a failure instead of a hang. A fatal assertion leaves only this function, so
        // callers still check the reply themselves.
        ASSERT_TRUE(ready.wait_for(lock, std::chrono::seconds(5), [&] { return !tasks.empty(); }));
        auto task = std::move(tasks.front());
        tasks.pop_front();
        // The task runs unlocked so that it could post another one without deadlocking on the
        // mutex.
        lock.unlock();
        task();
    }
};

TEST(Dispatch, RoutesByThreadServicesAndUnknownNames) {
    runtime::Runtime rt(2, 2);
    MainQueue main;
    bridge::Registry registry;
    bool command_ran = false;
    registry.add(capture_like());
    // Returns the caller's label, which shows that the caller survives the hop to a worker thread.
    registry.add({"async_cmd", {}, RunsOn::async, [](const bridge::Args&, const bridge::Caller& caller) {
                      return Outcome::value(caller.window_label);
                  }});
    registry.add({"throws", {}, RunsOn::async, [](const bridge::Args&, const bridge::Caller&) -> Outcome {
                      throw std::runtime_error("boom");
                  }});
    registry.add({"guarded", {{"key", ArgKind::text}}, RunsOn::main_thread,
                  [&](const bridge::Args&, const bridge::Caller&) {
                      command_ran = true;
                      return Outcome::null();
                  }});
    bridge::Dispatcher dispatcher(registry, rt, [&](std::function<void()> t) { main.post(std::move(t)); });
    // An empty optional means the name is not a service, leaving the dispatcher to reject it;
    // Outcome::null() is a successful reply without a value.
    dispatcher.set_services([](const std::string& name, const Json&, const bridge::Caller&) -> std::optional<Outcome> {
        if (name == "window|minimize") return Outcome::null();
        return std::nullopt;
    });

    std::optional<Outcome> got;
    auto capture_reply = [&](Outcome o) { got = std::move(o); };

    // Main-thread commands resolve inside the dispatch.
    dispatcher.dispatch("start_screen_capture", Json::parse(R"({"sourceId":"window:7","onFrame":{"__zorvaneChannel__":3}})"),
                        {"main"}, resolve, capture_reply);
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ(got->json(), "OK:window:7");

    // A rejected argument never runs the command.
    got.reset();
    dispatcher.dispatch("guarded", Json::object(), {"main"}, resolve, capture_reply);
    ASSERT_TRUE(got && !got->ok());
    EXPECT_FALSE(command_ran);

    // Async commands resolve later, through the main thread.
    got.reset();
    dispatcher.dispatch("async_cmd", Json::object(), {"overlay"}, resolve, capture_reply);
    // No race here: the reply can only be delivered by a task that waits in the queue until
    // run_one.
    EXPECT_FALSE(got);
    main.run_one();
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ(got->json(), "overlay");

    // An exception inside a command becomes a rejection.
    got.reset();
    dispatcher.dispatch("throws", Json::object(), {"main"}, resolve, capture_reply);
    main.run_one();
    ASSERT_TRUE(got && !got->ok());
    EXPECT_NE(got->error_text().find("boom"), std::string::npos);

    // Shell services, then rejection.
    got.reset();
    dispatcher.dispatch("window|minimize", Json::object(), {"main"}, resolve, capture_reply);
    ASSERT_TRUE(got && got->ok());
    // Without this reset the successful reply from window|minimize would still be in place.
    got.reset();
    dispatcher.dispatch("no_such_command", Json::object(), {"main"}, resolve, capture_reply);
    ASSERT_TRUE(got && !got->ok());
    EXPECT_NE(got->error_text().find("no_such_command"), std::string::npos);
}

}  // namespace
