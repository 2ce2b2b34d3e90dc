// Host start-up: webview switches, services and commands, single instance, main window, tray,
// event loop — in that order.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/build_config.h"
#include "app/command_table.h"
#include "app/startup_config.h"
#include "app/updater/curl_transport.h"
#include "app/updater/host_config.h"
#include "app/updater/updater_service.h"
#include "base/log.h"
#include "base/runtime.h"
#include "bridge/dispatcher.h"
#include "shell/assets.h"
#include "shell/shell.h"
#include "shell/window_services.h"

namespace {

constexpr const char* kLog = "app_lib";

[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "zorvane: fatal: %s\n", text.c_str());
    ZLOG(error, kLog) << "[app] fatal: " << text;
    std::exit(1);
}

// Show, un-minimise, focus; each step runs even if an earlier one failed.
void restore_main(shell::Shell& shell) {
    shell::Window* main = shell.window("main");
    if (!main) return;
    main->show();
    main->unminimize();
    main->set_focus();
}

shell::WindowConfig main_window_config() {
    shell::WindowConfig config;
    config.label = "main";
    config.page = "index.html";
    config.title = build_config::kProductName;
    config.width = 1200;
    config.height = 800;
    config.min_width = 900;
    config.min_height = 600;
    config.decorations = false;
    return config;
}

}  // namespace

int main(int argc, char** argv) {
    // 1. The webview switches come before anything else.
    const std::string switches = app::webview_switch_text();
    if (setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", switches.c_str(), 1) != 0) {
        fatal("cannot set WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
    }

    const std::vector<std::string> args(argv, argv + argc);
    std::string option_error;
    auto options = app::parse_runtime_options(args, option_error);
    if (!options) fatal(option_error);
    const auto updater_key = updater::public_key_option(args, option_error);
    if (!updater_key) fatal(option_error);

    const bool as_root = geteuid() == 0;
    if (as_root) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        ZLOG(info, kLog) << "[app] running as root: the engine sandbox is switched off";
    }

    shell::ShellOptions shell_options;
    shell_options.app_id = build_config::kAppId;
    shell_options.profile_dir = options->profile_dir.empty() ? app::default_profile_dir() : options->profile_dir;
    shell_options.service_url = options->service_url.empty() ? build_config::kServiceHost : options->service_url;
    shell_options.product_version = build_config::kVersion;
    shell_options.engine_switches = app::engine_switches(switches, as_root);
    shell_options.assets = &shell::stored_pages();
    auto shell = shell::create_shell(argc, argv, shell_options);

    // 2-3. Services, host commands and the window-event handler.
    runtime::Runtime& runtime = runtime::global();
    bridge::Registry registry;
    app::register_host_commands(registry, *shell, runtime);
    bridge::Dispatcher dispatcher(registry, runtime, [&shell](std::function<void()> task) {
        shell->post_to_main(std::move(task));
    });
    const shell::AppInfo app_info{build_config::kProductName, build_config::kVersion, build_config::kAppId};
    dispatcher.set_services([&shell, &app_info](const std::string& name, const bridge::Json& a, const bridge::Caller& c) {
        return shell::handle_window_service(*shell, app_info, name, a, c);
    });
    // The updater's services come first: check, download and install (a verified install ends the process).
    updater::CurlTransport update_transport;
    updater::Updater updater(updater::host_config(shell_options.service_url, *updater_key), update_transport);
    updater::UpdaterService update_service(updater, runtime, [&shell] { shell->quit(0); });
    dispatcher.set_deferred_services([&update_service](const std::string& name, const bridge::Json& a,
                                                       const bridge::Caller& c, const bridge::ChannelResolver& r,
                                                       bridge::Reply reply) {
        return update_service.handle(name, a, c, r, std::move(reply));
    });
    shell->set_dispatcher(&dispatcher);
    shell->set_close_handler([](const std::string& label) { return label == "main"; });

    // 4. Single instance: a later start hands over and leaves before any window exists.
    std::error_code cwd_error;
    const std::string cwd = std::filesystem::current_path(cwd_error).string();
    if (!shell->claim_single_instance(args, cwd, [&shell](std::vector<std::string>, std::string) {
            restore_main(*shell);
        })) {
        ZLOG(info, kLog) << "[app] another instance runs with this profile; handed over";
        return 0;
    }

    // 5. Main window.
    std::string error;
    if (!shell->create_window(main_window_config(), error)) fatal("cannot create the main window: " + error);

    // 6. Tray.
    shell::TrayConfig tray;
    tray.tooltip = build_config::kProductName;
    tray.items = {{"show", "Открыть ZORVANE"}, {"quit", "Выход"}};
    tray.on_menu_item = [&shell](const std::string& id) {
        if (id == "show") restore_main(*shell);
        else if (id == "quit") shell->quit(0);
    };
    tray.on_left_click = [&shell] { restore_main(*shell); };
    if (!shell->create_tray(tray, error)) fatal("tray setup failed: " + error);

    // 7. Event loop.
    const int code = shell->run();
    shell.reset();
    // Capture and share threads may still be mid-frame; the process ends here without waiting.
    std::fflush(nullptr);
    std::_Exit(code);
}
