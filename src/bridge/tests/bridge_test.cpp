/*
 * Checks argument decoding and dispatching without a real page or event loop. The decoding tests
 * feed JSON literals to decode_args and compare the rejections. The dispatch test uses a real
 * runtime with worker threads, while a queue takes the place of the main thread: async replies
 * wait there until the test runs them, which makes their timing predictable.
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

// Discards what it is sent; the tests need a non-null channel, not its traffic.
struct FakeChannel : bridge::Channel {
    void send_json(const Json&) override {}
    void send_bytes(bridge::Bytes) override {}
    bool open() const override { return true; }
};

bridge::ChannelPtr resolve(const Json& handle) {
    // The marker key alone decides; its number is ignored. An empty object, a string or null gives
    // no channel, which decode_args reports as a wrong type.
    if (handle.is_object() && handle.contains("__zorvaneChannel__")) return std::make_shared<FakeChannel>();
    return nullptr;
}

// Has two required arguments of different kinds, so the order of checks shows in the error. The
// handler echoes sourceId, which proves that the decoded value reached it.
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
    // The row with `extra` passes because decoding follows the command's list, not the object's
    // keys. The empty object lacks both keys but must name sourceId, the first one listed.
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
            EXPECT_TRUE(result.ok()) << c.args;
            continue;
        }
        // Has to stop the test on failure, because error() throws when the result holds a value.
        ASSERT_FALSE(result.ok()) << c.args;
        const auto& text = result.error();
        EXPECT_NE(text.find("start_screen_capture"), std::string::npos) << text;
        EXPECT_NE(text.find(c.expected_key), std::string::npos) << text;
    }
}

TEST(ArgumentDecoding, NonObjectArgumentsAreRejected) {
    const auto command = capture_like();
    // Each is valid JSON but not an object, so decode_args refuses it before looking for any key;
    // even the empty array is not taken as an empty argument list.
    for (const char* args : {"null", "[]", "\"text\"", "3"}) {
        auto result = bridge::decode_args(command, Json::parse(args), resolve);
        ASSERT_FALSE(result.ok()) << args;
        EXPECT_NE(result.error().find("start_screen_capture"), std::string::npos);
    }
}

TEST(ArgumentDecoding, EveryKindWithItsRejectionText) {
    // Covers all argument kinds, with `t` and `c` optional and `r` carrying its own rejection
    // text. The null handler is harmless here because decoding never calls it.
    const bridge::Command command{"demo",
                                  {{"n", ArgKind::number},
                                   {"b", ArgKind::boolean},
                                   {"j", ArgKind::json},
                                   {"t", ArgKind::text, /*optional=*/true},
                                   {"c", ArgKind::channel, /*optional=*/true},
                                   {"r", ArgKind::number, /*optional=*/false, "`r` must be a number"}},
                                  RunsOn::main_thread,
                                  nullptr};
    struct Case {
        const char* args;
        const char* rejection;  // nullptr = accepted
    };
    // Null is a proper value for `j`, and for `c` it means left out. An optional key that is
    // present must still have the right type: `t` sent as 5 is refused. For `r`, leaving it out
    // and sending true give the same text, since its own rejection replaces both standard ones.
    const Case cases[] = {
        {R"({"n":1.5,"b":true,"j":{"k":[1]},"t":"x","c":{"__zorvaneChannel__":1},"r":2})", nullptr},
        {R"({"n":-3,"b":false,"j":null,"r":0})", nullptr},
        {R"({"n":0,"b":false,"j":0,"c":null,"r":0})", nullptr},
        {R"({"n":"5","b":true,"j":0,"r":0})", "invalid args `n` for command `demo`: expected a number, got string"},
        {R"({"n":5,"b":1,"j":0,"r":0})", "invalid args `b` for command `demo`: expected a boolean, got number"},
        {R"({"n":5,"b":true,"r":0})", "command demo missing required key j"},
        {R"({"n":5,"b":true,"j":0,"t":5,"r":0})", "invalid args `t` for command `demo`: expected a string, got number"},
        {R"({"n":5,"b":true,"j":0,"c":"x","r":0})", "invalid args `c` for command `demo`: expected a Channel, got string"},
        {R"({"n":5,"b":true,"j":0})", "demo: `r` must be a number"},
        {R"({"n":5,"b":true,"j":0,"r":true})", "demo: `r` must be a number"},
    };
    for (const auto& c : cases) {
        auto result = bridge::decode_args(command, Json::parse(c.args), resolve);
        if (c.rejection) {
            ASSERT_FALSE(result.ok()) << c.args;
            EXPECT_EQ(result.error(), c.rejection) << c.args;
        } else {
            // The conditional keeps error() from being called on an accepted result, where it
            // would throw.
            EXPECT_TRUE(result.ok()) << c.args << ": " << (result.ok() ? "" : result.error());
        }
    }

    // Rows are picked by index: 0 supplies every key and 2 sends `c` as null without `t`.
    // Reordering the table would break the checks below.
    auto full = bridge::decode_args(command, Json::parse(cases[0].args), resolve);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full.value().number("n"), 1.5);
    EXPECT_TRUE(full.value().boolean("b"));
    EXPECT_EQ(full.value().json("j"), Json::parse(R"({"k":[1]})"));
    EXPECT_EQ(full.value().text("t"), "x");
    EXPECT_TRUE(full.value().channel("c"));
    auto bare = bridge::decode_args(command, Json::parse(cases[2].args), resolve);
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(bare.value().has("t"));
    EXPECT_FALSE(bare.value().has("c")) << "a null channel is no channel";
}

// Main-thread tasks are queued and run by the test, standing in for the event loop.
struct MainQueue {
    // Guards the tasks, which worker threads add while the test thread removes them.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;

    void post(std::function<void()> task) {
        std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
        ready.notify_one();
    }
    void run_one() {
        std::unique_lock lock(mutex);
        // Waits at most five seconds, so a reply that never comes fails the test instead of
        // hanging it. A failed assertion leaves just this function; the caller carries on.
        ASSERT_TRUE(ready.wait_for(lock, std::chrono::seconds(5), [&] { return !tasks.empty(); }));
        auto task = std::move(tasks.front());
        tasks.pop_front();
        // Released before the task runs, so a task that posts another one does not block on the
        // same mutex.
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
    // Returns the window label, which shows that the caller's identity travels with the job to the
    // worker thread.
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
    registry.add({"window|minimize", {}, RunsOn::main_thread,
                  [](const bridge::Args&, const bridge::Caller&) { return Outcome::null(); }});
    bridge::Dispatcher dispatcher(registry, rt, [&](std::function<void()> t) { main.post(std::move(t)); });

    std::optional<Outcome> got;
    // Needs no lock: replies run on the test's own thread, either inside dispatch or inside
    // run_one.
    auto capture_reply = [&](Outcome o) { got = std::move(o); };

    // Main-thread commands resolve inside the dispatch.
    dispatcher.dispatch("start_screen_capture", Json::parse(R"({"sourceId":"window:7","onFrame":{"__zorvaneChannel__":3}})"),
                        {"main"}, resolve, capture_reply);
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ(got->json(), "OK:window:7");

    // A rejected argument never runs the command.
    got.reset();
    // The empty object lacks `key`, so decode_args fails and dispatch replies before reaching the
    // handler.
    dispatcher.dispatch("guarded", Json::object(), {"main"}, resolve, capture_reply);
    ASSERT_TRUE(got && !got->ok());
    EXPECT_FALSE(command_ran);

    // Async commands resolve later, through the main thread.
    got.reset();
    dispatcher.dispatch("async_cmd", Json::object(), {"overlay"}, resolve, capture_reply);
    // Holds even if the worker has already finished, because the reply sits in the queue until
    // run_one takes it.
    EXPECT_FALSE(got);
    main.run_one();
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ(got->json(), "overlay");

    // An exception inside a command becomes a rejection.
    got.reset();
    dispatcher.dispatch("throws", Json::object(), {"main"}, resolve, capture_reply);
    // The handler throws on a worker; run_guarded catches it there, and the rejection comes back
    // through the queue like a normal outcome.
    main.run_one();
    ASSERT_TRUE(got && !got->ok());
    EXPECT_NE(got->error_text().find("boom"), std::string::npos);

    // Shell services, then rejection.
    got.reset();
    // The bar has no special meaning to the registry, which matches the whole name as one string.
    dispatcher.dispatch("window|minimize", Json::object(), {"main"}, resolve, capture_reply);
    ASSERT_TRUE(got && got->ok());
    got.reset();
    dispatcher.dispatch("no_such_command", Json::object(), {"main"}, resolve, capture_reply);
    ASSERT_TRUE(got && !got->ok());
    EXPECT_NE(got->error_text().find("no_such_command"), std::string::npos);

    // Once closed for the exit, nothing runs: every call is refused inside the dispatch.
    dispatcher.close();
    // The arguments include `key`, so "guarded" would decode and run if the dispatcher were open.
    // The refusal can therefore come just from the closed state. The async command is refused at
    // once too, with no run_one needed.
    for (const char* name : {"async_cmd", "guarded", "window|minimize"}) {
        got.reset();
        dispatcher.dispatch(name, Json::parse(R"({"key":"k"})"), {"main"}, resolve, capture_reply);
        ASSERT_TRUE(got && !got->ok()) << name;
        EXPECT_EQ(got->error_text(), std::string(name) + ": the host is shutting down");
    }
    // Covers both calls of "guarded": the one with the missing key and the one after closing.
    EXPECT_FALSE(command_ran);
}

}  // namespace
