#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bridge/dispatcher.h"
#include "shell/tests/fake_shell.h"
#include "shell/window_services.h"

namespace {

using bridge::Json;
using shell::testing::FakeShell;

class WindowServices : public ::testing::Test {
protected:
    WindowServices() {
        // Two monitors side by side: the desktop is 3840 × 1080.
        shell_.monitors_ = {{"left", 0, 0, 1920, 1080, 1.0}, {"right", 1920, 0, 1920, 1080, 1.0}};
        shell_.add_window("main").state_.outer_size = {1200, 800};
        shell::register_window_services(registry_, shell_, app_);
    }

    // The error text, or "" when the command succeeded.
    std::string call(const std::string& name, const Json& args) {
        const bridge::Command* command = registry_.find(name);
        EXPECT_NE(command, nullptr) << name;
        auto decoded = bridge::decode_args(*command, args, nullptr);
        if (!decoded) return decoded.error();
        auto outcome = bridge::run_guarded(*command, decoded.value(), bridge::Caller{"main"});
        return outcome.ok() ? "" : outcome.error_text();
    }
    shell::WindowState state() { return shell_.window("main")->state(); }

    FakeShell shell_;
    shell::AppInfo app_{"ZORVANE", "1.0.0", "app.zorvane"};
    bridge::Registry registry_;
};

TEST_F(WindowServices, SizeAndPositionRefuseWhatIsNoWholePixelCountInRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::string size_rejection = "`width` and `height` must be whole numbers from 1 to 16384";
    const std::string position_rejection = "`x` and `y` must be whole numbers from -16384 to 16384";
    struct Case {
        const char* command;
        Json args;
        std::string rejection;  // after "<command>: "
    };
    const Case cases[] = {
        {"window|set_size", {{"width", 0}, {"height", 600}}, size_rejection},
        {"window|set_size", {{"width", -5}, {"height", 600}}, size_rejection},
        {"window|set_size", {{"width", 800.5}, {"height", 600}}, size_rejection},
        {"window|set_size", {{"width", 8000}, {"height", 16385}}, size_rejection},
        {"window|set_size", {{"width", 2147483647}, {"height", 2147483647}}, size_rejection},
        {"window|set_size", {{"width", 1e308}, {"height", 600}}, size_rejection},
        {"window|set_size", {{"width", 800}, {"height", -inf}}, size_rejection},
        {"window|set_size", {{"width", "800"}, {"height", 600}}, size_rejection},
        {"window|set_position", {{"x", 0.25}, {"y", 0}}, position_rejection},
        {"window|set_position", {{"x", 0}, {"y", -1e308}}, position_rejection},
        {"window|set_position", {{"x", 16385}, {"y", 0}}, position_rejection},
        {"window|set_position", {{"x", -2147483648.0}, {"y", 0}}, position_rejection},
    };
    const shell::WindowState before = state();
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, c.args), std::string(c.command) + ": " + c.rejection) << c.args.dump();
    }
    EXPECT_EQ(state().outer_size.width, before.outer_size.width);
    EXPECT_EQ(state().outer_position.x, before.outer_position.x);
}

TEST_F(WindowServices, SizeAndPositionAreClampedToTheMonitors) {
    struct Case {
        const char* command;
        Json args;
        shell::Size size;
        shell::Position position;
    };
    const Case cases[] = {
        {"window|set_size", {{"width", 1024}, {"height", 700}}, {1024, 700}, {0, 0}},
        {"window|set_size", {{"width", 8000}, {"height", 8000}}, {3840, 1080}, {0, 0}},
        {"window|set_size", {{"width", 1200}, {"height", 800}}, {1200, 800}, {0, 0}},
        {"window|set_position", {{"x", 2000}, {"y", 100}}, {1200, 800}, {2000, 100}},
        {"window|set_position", {{"x", 16000}, {"y", 16000}}, {1200, 800}, {2640, 280}},
        {"window|set_position", {{"x", -16000}, {"y", -3}}, {1200, 800}, {0, 0}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(call(c.command, c.args), "") << c.args.dump();
        EXPECT_EQ(state().outer_size.width, c.size.width) << c.args.dump();
        EXPECT_EQ(state().outer_size.height, c.size.height) << c.args.dump();
        EXPECT_EQ(state().outer_position.x, c.position.x) << c.args.dump();
        EXPECT_EQ(state().outer_position.y, c.position.y) << c.args.dump();
    }
}

TEST_F(WindowServices, DownloadTakesWebAddressesOnly) {
    const std::string rejection = "window|download: `url` must be an http:// or https:// address";
    for (const char* url : {"file:///etc/passwd", "data:text/plain,hi", "zorvane://app/index.html", "http://", "javascript:1"}) {
        EXPECT_EQ(call("window|download", {{"url", url}, {"fileName", "a.txt"}}), rejection) << url;
    }
    EXPECT_EQ(call("window|download", {{"url", "http://127.0.0.1:5080/uploads/files/AbCdEf12.bin"}, {"fileName", "отчёт.bin"}}), "");
    const auto& window = dynamic_cast<shell::testing::FakeWindow&>(*shell_.window("main"));
    ASSERT_EQ(window.downloads_.size(), 1u);
    EXPECT_EQ(window.downloads_[0].second, "отчёт.bin");
}

}  // namespace
