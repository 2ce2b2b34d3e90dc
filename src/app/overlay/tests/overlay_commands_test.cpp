// The overlay commands against a recording shell whose main thread is a thread of its own, as in the
// host: window work must happen there, in one visit per command.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <future>
#include <thread>

#include "app/overlay/overlay_commands.h"
#include "base/runtime.h"
#include "bridge/dispatcher.h"

namespace {

// Everything below is touched on the fake main thread only, except where a lock says otherwise.
struct Journal {
    // The shell and its windows append to this one list, so a test can compare the order of steps
    // across windows, such as a script in "main" before one in "overlay". Commands append on the
    // main thread, and the test thread reads after the command has returned.
    std::vector<std::string> steps;  // "create overlay", "eval overlay: <script>", "ignore overlay: on", ...
};

// Only eval, click-through, shadow and show leave a step. The overrides with empty bodies leave
// none, so an exact comparison of steps says nothing about calls to them.
class RecordingWindow final : public shell::Window {
public:
    RecordingWindow(std::string label, Journal& journal, std::thread::id main) : label_(std::move(label)), journal_(journal), main_(main) {}

    // Makes eval return false before it records, so a failed script leaves no step.
    bool eval_fails = false;
    // Holds the last value given to set_ignore_cursor_events. It starts as false, so true proves
    // that a command turned click-through on.
    bool ignore_cursor_events = false;
    // A test sets this to false to play a window closed from outside; show() sets it back, and
    // state() reports it.
    bool visible = true;

    const std::string& label() const override { return label_; }
    bool eval(const std::string& script) override {
        on_main();
        if (eval_fails) return false;
        journal_.steps.push_back("eval " + label_ + ": " + script);
        return true;
    }
    void set_ignore_cursor_events(bool ignore) override {
        on_main();
        ignore_cursor_events = ignore;
        journal_.steps.push_back("ignore " + label_ + ": " + (ignore ? "on" : "off"));
    }
    void set_shadow(bool on) override {
        on_main();
        journal_.steps.push_back("shadow " + label_ + ": " + (on ? "on" : "off"));
    }

    void show() override {
        on_main();
        visible = true;
        journal_.steps.push_back("show " + label_);
    }
    void hide() override {}
    void minimize() override {}
    void unminimize() override {}
    void maximize() override {}
    void unmaximize() override {}
    void set_focus() override {}
    void center() override {}
    void set_size(shell::Size) override {}
    void set_position(shell::Position) override {}
    void start_dragging() override {}
    void request_close() override {}
    shell::WindowState state() const override {
        shell::WindowState state;
        state.visible = visible;
        state.decorated = false;
        return state;
    }
    void open_devtools() override {}
    void download(const std::string&, const std::string&) override {}

private:
    // A failed EXPECT is recorded and the call goes on, so a command on the wrong thread still
    // finishes and the test can report its other results too.
    void on_main() const { EXPECT_EQ(std::this_thread::get_id(), main_) << "window touched off the main thread"; }

    std::string label_;
    Journal& journal_;
    std::thread::id main_;
};

class RecordingShell final : public shell::Shell {
public:
    RecordingShell() : main_thread_([this] { run_main(); }) {}
    // The thread is joined before any member goes away. Tasks still queued at that point run
    // first, because run_main returns only on an empty queue.
    ~RecordingShell() override {
        {
            // Without the lock, stopping_ could change between the loop's check of it and its
            // wait; the notification would then be lost and join() would hang.
            std::lock_guard lock(queue_mutex_);
            stopping_ = true;
        }
        queue_cv_.notify_all();
        main_thread_.join();
    }

    // Set up and inspected from the test thread while no command runs.
    Journal journal;
    std::optional<shell::Monitor> monitor = shell::Monitor{"Xvfb-0", 0, 0, 1536, 864, 1.25};
    std::string create_error;  // non-empty: creation fails with it
    // Filled only after both checks in create_window have passed, so its size counts successful
    // creations, not attempts.
    std::vector<shell::WindowConfig> created;
    // std::less<> lets window() look up a string_view without building a string. The map owns the
    // windows, and the raw pointers that commands and tests get stay valid until the label is
    // replaced or the shell is destroyed.
    std::map<std::string, std::unique_ptr<RecordingWindow>, std::less<>> windows;

    // Replaces a window that already has this label, which ends the life of the old one.
    // create_window rules that out with its own check; tests call this directly to set up "main"
    // while no command runs.
    RecordingWindow& add_window(const std::string& label) {
        auto& slot = windows[label];
        slot = std::make_unique<RecordingWindow>(label, journal, main_thread_.get_id());
        return *slot;
    }

    base::Result<shell::Window*> create_window(const shell::WindowConfig& config) override {
        EXPECT_EQ(std::this_thread::get_id(), main_thread_.get_id());
        if (!create_error.empty()) return base::fail(create_error);
        // A duplicate is an error instead of a silent replacement, so two shows that both tried to
        // create the overlay would show up as a failed result.
        if (windows.count(config.label)) return base::fail("a window labelled " + config.label + " already exists");
        created.push_back(config);
        journal.steps.push_back("create " + config.label);
        return static_cast<shell::Window*>(&add_window(config.label));
    }
    shell::Window* window(std::string_view label) override {
        EXPECT_EQ(std::this_thread::get_id(), main_thread_.get_id());
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }
    std::optional<shell::Monitor> primary_monitor() override {
        EXPECT_EQ(std::this_thread::get_id(), main_thread_.get_id());
        return monitor;
    }
    void post_to_main(std::function<void()> task) override {
        {
            // The lock covers the push alone and is released before the notification, so the woken
            // thread does not run straight into a held mutex.
            std::lock_guard lock(queue_mutex_);
            queue_.push_back(std::move(task));
        }
        queue_cv_.notify_one();
    }

    bool claim_single_instance(const std::vector<std::string>&, const std::string&,
                               std::function<void(std::vector<std::string>, std::string)>) override { return true; }
    void set_dispatcher(const bridge::Dispatcher*) override {}
    void set_close_handler(std::function<bool(const std::string&)>) override {}
    void set_page_reset_handler(std::function<void(const std::string&)>) override {}
    void set_termination_handler(std::function<void()>) override {}
    std::vector<shell::Monitor> monitors() override { return {}; }
    std::string theme() override { return "dark"; }
    base::Result<> create_tray(const shell::TrayConfig&) override { return base::done(); }
    void quit(int) override {}
    int run() override { return 0; }

private:
    // Runs tasks one at a time in the order they were posted, which is what makes this thread
    // stand for the host's main thread.
    void run_main() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(queue_mutex_);
                // The predicate covers spurious wakeups and also a task posted before the wait
                // began, whose notification nobody heard.
                queue_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                // Waking with an empty queue means stopping_ is set; with tasks left, the loop
                // goes on and drains them first.
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs with the mutex released. A task may post another one, and locking the same
            // std::mutex twice on one thread would deadlock.
            task();
        }
    }

    std::mutex queue_mutex_;  // guards queue_ and stopping_
    std::condition_variable queue_cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    // Declared last because the thread starts as soon as this member is built: the mutex, queue,
    // flag and journal it uses must exist by then.
    std::thread main_thread_;
};

class OverlayCommands : public ::testing::Test {
protected:
    OverlayCommands() { overlay::register_commands(registry, shell); }

    // Called from the test thread, as the runtime's workers call async commands.
    bridge::Outcome call(const std::string& name, std::map<std::string, std::string> texts = {}) {
        const bridge::Command* command = registry.find(name);
        EXPECT_NE(command, nullptr) << name;
        bridge::Args args;
        for (auto& [key, value] : texts) args.set_text(key, value);
        // Calls the handler directly, without a dispatcher. The test thread plays the worker, so
        // the handler itself has to bring its window work to the main thread and wait for it
        // before answering.
        return command->handler(args, bridge::Caller{"main"});
    }
    // Folds both kinds of outcome into one comparable string: a success without a value reads
    // "null", a failure with the text No monitor reads "error: No monitor".
    static std::string result(const bridge::Outcome& outcome) {
        return outcome.ok() ? outcome.json().dump() : "error: " + outcome.error_text();
    }
    bridge::Outcome notify(std::string title, std::string body = "b") {
        return call("show_overlay_notification", {{"title", std::move(title)}, {"body", std::move(body)}, {"avatar", "a.png"}});
    }
    // Empties the journal as it reads it, so the next comparison sees only the steps of later
    // commands.
    std::vector<std::string> take_steps() { return std::exchange(shell.journal.steps, {}); }

    // Declared before the registry and therefore destroyed after it, so the registered handlers
    // never outlive the shell they were given.
    RecordingShell shell;
    bridge::Registry registry;
};

TEST_F(OverlayCommands, FirstShowCreatesTheOverlayOnThePrimaryMonitorAndLaterOnesReuseIt) {
    // An x of 1920 tells the monitor's position apart from a default of 0. The scale of 1.25 shows
    // that sizes are passed on as they are: 1536 stays 1536 in the window config.
    shell.monitor = shell::Monitor{"DP-1", 1920, 0, 1536, 864, 1.25};
    EXPECT_EQ(result(notify("Анна", "Привет")), "null");
    ASSERT_EQ(shell.created.size(), 1u);
    const shell::WindowConfig& c = shell.created[0];
    EXPECT_EQ(c.label, "overlay");
    EXPECT_EQ(c.page, "overlay.html");
    EXPECT_EQ(c.title, "");
    EXPECT_EQ(c.x, 1920);
    EXPECT_EQ(c.y, 0);
    EXPECT_EQ(c.width, 1536);
    EXPECT_EQ(c.height, 864);
    EXPECT_FALSE(c.decorations);
    EXPECT_FALSE(c.shadow);
    EXPECT_TRUE(c.transparent);
    EXPECT_TRUE(c.always_on_top);
    EXPECT_TRUE(c.skip_taskbar);
    EXPECT_FALSE(c.focus);
    EXPECT_FALSE(c.resizable);
    EXPECT_TRUE(c.visible);
    EXPECT_EQ(take_steps(), (std::vector<std::string>{
                                "create overlay", "ignore overlay: on", "shadow overlay: off",
                                R"(eval overlay: showNotification("\u0410\u043d\u043d\u0430", "\u041f\u0440\u0438\u0432\u0435\u0442"))"}));

    // A later monitor change does not move or resize it; the window is reused as it is.
    shell.monitor = shell::Monitor{"HDMI-1", 0, 0, 800, 600, 1.0};
    EXPECT_EQ(result(notify("B")), "null");
    EXPECT_EQ(shell.created.size(), 1u);
    EXPECT_EQ(take_steps(), (std::vector<std::string>{R"(eval overlay: showNotification("B", "b"))"}));
}

TEST_F(OverlayCommands, ScriptsCarryHostileTextAsSingleLiterals) {
    // The six bytes near the end are U+2028 and U+2029 in UTF-8, line separators that older
    // JavaScript engines do not accept inside a string literal.
    const std::string hostile = "O'Neil \"x\" \\ </script><b>\n\r\t\xE2\x80\xA8\xE2\x80\xA9 `${1}`";
    const std::string literal = R"("O'Neil \"x\" \\ \u003c/script>\u003cb>\n\r\t\u2028\u2029 `${1}`")";
    shell.add_window("main");
    EXPECT_EQ(result(notify(hostile, hostile)), "null");
    EXPECT_EQ(result(call("show_overlay_call", {{"caller", hostile}})), "null");
    EXPECT_EQ(result(call("overlay_call_action", {{"action", hostile}})), "null");
    const auto steps = take_steps();
    // Steps 0 to 2 are the creation, its click-through and its shadow. The notification is step 3,
    // the call card turns click-through off in step 4 and runs its script in step 5, and the
    // action reaches the main page in step 6.
    EXPECT_EQ(steps[3], "eval overlay: showNotification(" + literal + ", " + literal + ")");
    EXPECT_EQ(steps[5], "eval overlay: showIncomingCall(" + literal + ")");
    EXPECT_EQ(steps[6], "eval main: window.dispatchEvent(new CustomEvent('overlay-call-action', { detail: " + literal + " }))");
}

TEST_F(OverlayCommands, ClickThroughFollowsTheCallCard) {
    shell.add_window("main");
    EXPECT_EQ(result(call("show_overlay_call", {{"caller", "Анна"}})), "null");
    // Creation turns click-through on, then the call turns it off before its script runs, so the
    // card can be clicked from the moment it appears.
    EXPECT_EQ(take_steps(), (std::vector<std::string>{"create overlay", "ignore overlay: on", "shadow overlay: off",
                                                      "ignore overlay: off",
                                                      R"(eval overlay: showIncomingCall("\u0410\u043d\u043d\u0430"))"}));
    // A notification while the card shows leaves the overlay taking clicks.
    EXPECT_EQ(result(notify("t")), "null");
    EXPECT_FALSE(shell.windows.at("overlay")->ignore_cursor_events);

    EXPECT_EQ(result(call("hide_overlay_call")), "null");
    EXPECT_EQ(take_steps().back(), "ignore overlay: on");
    EXPECT_TRUE(shell.windows.at("overlay")->ignore_cursor_events);

    // An empty caller is still a call: the card is shown and the overlay takes clicks.
    EXPECT_EQ(result(call("show_overlay_call", {{"caller", ""}})), "null");
    EXPECT_FALSE(shell.windows.at("overlay")->ignore_cursor_events);
    take_steps();
    EXPECT_EQ(result(call("overlay_call_action", {{"action", "accept"}})), "null");
    // The main page hears the answer first, then the card is hidden, and only after that does the
    // overlay let clicks through again.
    EXPECT_EQ(take_steps(),
              (std::vector<std::string>{
                  R"(eval main: window.dispatchEvent(new CustomEvent('overlay-call-action', { detail: "accept" })))",
                  "eval overlay: hideIncomingCall()", "ignore overlay: on"}));
}

TEST_F(OverlayCommands, AnOverlayClosedFromOutsideIsShownAgainByTheNextShow) {
    EXPECT_EQ(result(notify("t")), "null");
    shell.windows.at("overlay")->visible = false;
    take_steps();
    EXPECT_EQ(result(notify("u")), "null");
    // The existing window is shown before the script runs, and nothing is created or configured a
    // second time.
    EXPECT_EQ(take_steps(), (std::vector<std::string>{"show overlay", R"(eval overlay: showNotification("u", "b"))"}));
    EXPECT_EQ(shell.created.size(), 1u);
}

TEST_F(OverlayCommands, HideAndActionNeverCreateTheOverlay) {
    // Neither window exists here, yet both commands succeed: there is no card to hide and no page
    // to tell.
    EXPECT_EQ(result(call("hide_overlay_call")), "null");
    EXPECT_EQ(result(call("overlay_call_action", {{"action", "reject"}})), "null");
    EXPECT_TRUE(shell.created.empty());
    EXPECT_TRUE(take_steps().empty());
    // The main page alone still hears the answer.
    shell.add_window("main");
    EXPECT_EQ(result(call("overlay_call_action", {{"action", "reject"}})), "null");
    EXPECT_EQ(take_steps(), (std::vector<std::string>{
                                R"(eval main: window.dispatchEvent(new CustomEvent('overlay-call-action', { detail: "reject" })))"}));
    EXPECT_TRUE(shell.created.empty());
}

TEST_F(OverlayCommands, CreationFailuresRejectAndTheNextShowTriesAgain) {
    shell.monitor.reset();
    EXPECT_EQ(result(notify("t")), "error: No monitor");
    EXPECT_EQ(result(call("show_overlay_call", {{"caller", "c"}})), "error: No monitor");

    shell.monitor = shell::Monitor{"Xvfb-0", 0, 0, 1920, 1080, 1.0};
    shell.create_error = "engine refused";
    EXPECT_EQ(result(notify("t")), "error: Failed to create overlay: engine refused");
    EXPECT_EQ(result(call("show_overlay_call", {{"caller", "c"}})), "error: Failed to create overlay: engine refused");
    // A refused creation leaves no step behind, so no script or window setting was attempted after
    // it.
    EXPECT_TRUE(take_steps().empty());

    shell.create_error.clear();
    EXPECT_EQ(result(notify("t")), "null");
    EXPECT_EQ(shell.created.size(), 1u);
}

TEST_F(OverlayCommands, EvalFailuresRejectExceptInTheCallAction) {
    shell.add_window("main").eval_fails = true;
    // Succeeds although main's eval fails, because showing a call runs a script in the overlay
    // only.
    EXPECT_EQ(result(call("show_overlay_call", {{"caller", "c"}})), "null");
    RecordingWindow& overlay = *shell.windows.at("overlay");
    overlay.eval_fails = true;
    take_steps();

    EXPECT_EQ(result(notify("t")), "error: eval error: the page is gone");
    EXPECT_EQ(result(call("show_overlay_call", {{"caller", "c"}})), "error: eval error: the page is gone");
    // A failed hide leaves click-through as it was: the card may still show.
    EXPECT_EQ(result(call("hide_overlay_call")), "error: eval error: the page is gone");
    EXPECT_FALSE(overlay.ignore_cursor_events);
    // Both scripts fail here, in the main page and in the overlay, but the command still succeeds
    // and turns click-through on, so a dead page cannot leave the overlay catching clicks.
    EXPECT_EQ(result(call("overlay_call_action", {{"action", "accept"}})), "null");
    EXPECT_TRUE(overlay.ignore_cursor_events);
}

TEST_F(OverlayCommands, ShowsArrivingTogetherCreateOneOverlay) {
    std::vector<std::thread> workers;
    // Sized before the threads start. Each worker writes its own element and nothing is resized,
    // so no lock is needed.
    std::vector<std::string> results(8);
    for (std::size_t i = 0; i < results.size(); ++i) {
        workers.emplace_back([this, i, &results] {
            // Odd indices show a call and even ones a notification, four of each, so the two
            // commands also race each other for the creation.
            results[i] = result(i % 2 ? call("show_overlay_call", {{"caller", "c"}}) : notify("t"));
        });
    }
    for (auto& w : workers) w.join();
    for (const auto& r : results) EXPECT_EQ(r, "null");
    EXPECT_EQ(shell.created.size(), 1u);
}

TEST_F(OverlayCommands, RunWhileEveryAsyncWorkerIsBusy) {
    // The page's thumbnail requests can hold every async worker; the overlay's wait for the main
    // thread must not queue behind them.
    runtime::Runtime runtime(1, 2);
    bridge::Dispatcher dispatcher(registry, runtime, [this](std::function<void()> task) { shell.post_to_main(std::move(task)); });
    std::promise<void> release;
    // Occupies the async worker until release is set. share() gives a copyable future, which keeps
    // the lambda copyable as well.
    runtime.spawn([done = release.get_future().share()] { done.wait(); });

    std::promise<std::string> answered;
    // Dispatches from a task on the main thread. The command can finish only if its wait happens
    // elsewhere, since this thread must return to its loop to run the window work.
    shell.post_to_main([&] {
        dispatcher.dispatch("overlay_call_action", bridge::Json{{"action", "accept"}}, bridge::Caller{"main"}, nullptr,
                            [&](bridge::Outcome outcome) { answered.set_value(result(outcome)); });
    });
    auto answer = answered.get_future();
    // The time limit turns a command stuck behind the busy worker into a failed test instead of a
    // hang.
    const bool in_time = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Released before the assertion, which returns from the test on failure; otherwise the blocked
    // task would still hold its worker while the runtime is torn down.
    release.set_value();
    ASSERT_TRUE(in_time) << "the overlay command waited for a busy async worker";
    EXPECT_EQ(answer.get(), "null");
    runtime.join();
}

}  // namespace
