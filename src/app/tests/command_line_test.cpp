// --help and --version of the real program: printed on standard output, exit code 0, no display and
// no engine needed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "app/build_config.h"
#include "app/startup_config.h"

namespace {

struct HostRun {
    int exit_code = -1;
    std::string out;
};

// Runs the built program with no display in its environment.
HostRun run_host(const std::string& arguments) {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '" ZORVANE_HOST_BINARY "' " +
                                arguments + " 2>/dev/null";
    HostRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(CommandLine, VersionAndHelpWithoutADisplay) {
    const HostRun version = run_host("--version");
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, std::string("ZORVANE ") + build_config::kVersion + "\n");

    // Other options before it do not matter, and an option value that reads like --help is a value.
    for (const char* args : {"--help", "-h", "--profile-dir /tmp/none --help"}) {
        const HostRun help = run_host(args);
        EXPECT_EQ(help.exit_code, 0) << args;
        EXPECT_EQ(help.out, app::help_text(build_config::kSelfUpdate)) << args;
    }
    EXPECT_EQ(app::info_request({"zorvane", "--profile-dir", "--help"}), app::InfoRequest::none);
}

TEST(CommandLine, HelpListsEveryOption) {
    const std::string with_updater = app::help_text(true);
    for (const char* option : {"--service-url URL", "--profile-dir DIR", "--download-dir DIR", "--updater-pubkey KEY", "--help", "--version",
                               "zorvane://invite/CODE", "ZORVANE_LOG=", "--stun-url URL", "--turn-url URL", "--turn-user NAME",
                               "--turn-credential SECRET", "ZORVANE_ICE_SERVERS=none"}) {
        EXPECT_NE(with_updater.find(option), std::string::npos) << option;
    }
    // A build the package manager updates has no key to configure.
    const std::string packaged = app::help_text(false);
    EXPECT_EQ(packaged.find("--updater-pubkey"), std::string::npos);
    EXPECT_NE(packaged.find("package manager"), std::string::npos);
}

}  // namespace
