/*
 * Checks the host's command registration against a table written out by hand: names, argument keys
 * and kinds, and the thread each command runs on. Each test registers all commands into a fresh
 * registry with a shell that does nothing, then looks them up by name. The first compares the
 * records without calling a handler; the second calls one handler that needs neither a window nor
 * the main thread. Adding, renaming or moving a command therefore means changing the table as
 * well.
 */
#include <gtest/gtest.h>

#include "app/command_table.h"

namespace {

// A shell that is never used: registration only records handlers.
class UnusedShell final : public shell::Shell {
public:
    bool claim_single_instance(const std::vector<std::string>&, const std::string&,
                               std::function<void(std::vector<std::string>, std::string)>) override { return true; }
    void set_dispatcher(const bridge::Dispatcher*) override {}
    void set_close_handler(std::function<bool(const std::string&)>) override {}
    void set_page_reset_handler(std::function<void(const std::string&)>) override {}
    void set_termination_handler(std::function<void()>) override {}
    base::Result<shell::Window*> create_window(const shell::WindowConfig&) override { return base::fail("no windows"); }
    shell::Window* window(std::string_view) override { return nullptr; }
    std::optional<shell::Monitor> primary_monitor() override { return std::nullopt; }
    std::vector<shell::Monitor> monitors() override { return {}; }
    std::string theme() override { return "light"; }
    base::Result<> create_tray(const shell::TrayConfig&) override { return base::done(); }
    // Drops the task. A handler that waits for work on the main thread would wait forever here, so
    // tests may call only handlers that do without it.
    void post_to_main(std::function<void()>) override {}
    void quit(int) override {}
    int run() override { return 0; }
};

using bridge::ArgKind;
using bridge::RunsOn;

TEST(CommandTable, SixteenCommandsWithTheirArgumentsAndThreads) {
    struct Row {
        const char* name;
        // In registration order: keys and kinds are compared index by index, so swapping two
        // arguments fails even if the set is the same.
        std::vector<std::pair<std::string, ArgKind>> args;
        RunsOn runs_on;
    };
    const std::vector<Row> table = {
        {"get_screen_sources", {}, RunsOn::main_thread},
        {"get_source_thumbnail", {{"sourceId", ArgKind::text}}, RunsOn::blocking},
        {"start_screen_capture", {{"sourceId", ArgKind::text}, {"onFrame", ArgKind::channel}}, RunsOn::main_thread},
        {"stop_screen_capture", {}, RunsOn::main_thread},
        {"get_screen_frame", {}, RunsOn::blocking},
        {"get_screen_frame_bin", {}, RunsOn::async},
        {"capture_and_send_frame", {}, RunsOn::async},
        {"show_overlay_notification", {{"title", ArgKind::text}, {"body", ArgKind::text}, {"avatar", ArgKind::text}}, RunsOn::blocking},
        {"show_overlay_call", {{"caller", ArgKind::text}}, RunsOn::blocking},
        {"hide_overlay_call", {}, RunsOn::blocking},
        {"overlay_call_action", {{"action", ArgKind::text}}, RunsOn::blocking},
        {"native_screen_share_start", {{"sourceId", ArgKind::text}}, RunsOn::async},
        {"native_screen_share_answer", {{"answerSdp", ArgKind::text}}, RunsOn::blocking},
        {"native_screen_share_ice", {{"candidateJson", ArgKind::text}}, RunsOn::blocking},
        {"native_screen_share_stop", {}, RunsOn::async},
        {"open_devtools", {}, RunsOn::main_thread},
    };
    UnusedShell shell;
    // Declared before the registry, so it is destroyed after the handlers that were registered
    // with it.
    runtime::Runtime rt(1, 1);
    bridge::Registry registry;
    app::register_host_commands(registry, shell, rt, {});
    // The count catches a command missing from the table, and the lookups below catch a table row
    // without a command. Together they prove that the two sets are equal.
    EXPECT_EQ(registry.names().size(), table.size());
    for (const auto& row : table) {
        const bridge::Command* command = registry.find(row.name);
        // Has to be an ASSERT: the lines below read through the pointer.
        ASSERT_NE(command, nullptr) << row.name;
        EXPECT_EQ(command->runs_on, row.runs_on) << row.name;
        // Stops the test on a different count, because the loop indexes both lists by the table's
        // size.
        ASSERT_EQ(command->args.size(), row.args.size()) << row.name;
        for (std::size_t i = 0; i < row.args.size(); ++i) {
            EXPECT_EQ(command->args[i].key, row.args[i].first) << row.name;
            EXPECT_EQ(command->args[i].kind, row.args[i].second) << row.name;
        }
    }
    // Names are matched exactly.
    EXPECT_EQ(registry.find("Open_Devtools"), nullptr);
}

TEST(CommandTable, CaptureAndSendFrameReportsZero) {
    UnusedShell shell;
    runtime::Runtime rt(1, 1);
    bridge::Registry registry;
    app::register_host_commands(registry, shell, rt, {});
    const auto* command = registry.find("capture_and_send_frame");
    ASSERT_NE(command, nullptr);
    // Runs on the test thread with no arguments set, which fits the empty argument list this
    // command has in the table.
    auto outcome = command->handler(bridge::Args{}, bridge::Caller{"main"});
    ASSERT_TRUE(outcome.ok());
    // The command answers with the number 0, not with the null that commands without a value give.
    EXPECT_EQ(outcome.json(), 0);
}

}  // namespace
