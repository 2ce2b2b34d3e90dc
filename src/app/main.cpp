// Host start-up: webview switches, services and commands, single instance, main window, tray,
// event loop — in that order.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/build_config.h"
#include "app/command_table.h"
#include "app/ice_config.h"
#include "app/invite_link.h"
#include "app/log.h"
#include "app/orderly_exit.h"
#include "app/startup_config.h"
#include "app/updater/curl_transport.h"
#include "app/updater/host_config.h"
#include "app/updater/updater_service.h"
#include "base/runtime.h"
#include "bridge/dispatcher.h"
#include "screen_share/share_commands.h"
#include "shell/assets.h"
#include "shell/shell.h"
#include "shell/window_services.h"

namespace {

using app::kLog;

[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "zorvane: fatal: %s\n", text.c_str());
    ZLOG(error, kLog) << "fatal: " << text;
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

// Hands a link (an invitation, a group or channel) to the running main page.
void open_link(shell::Shell& shell, const app::PageLink& link) {
    if (shell::Window* main = shell.window("main")) main->eval(app::link_event_script(link));
}

shell::WindowConfig main_window_config(const std::optional<app::PageLink>& link) {
    shell::WindowConfig config;
    config.label = "main";
    config.page = app::main_page_with_link("index.html", link);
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
    switch (app::info_request(args)) {
        case app::InfoRequest::help: std::fputs(app::help_text(build_config::kSelfUpdate).c_str(), stdout); return 0;
        case app::InfoRequest::version: std::fputs(app::version_text().c_str(), stdout); return 0;
        case app::InfoRequest::none: break;
    }
    const auto options = app::parse_runtime_options(args);
    if (!options) fatal(options.error());
    const auto updater_key = updater::public_key_option(args);
    if (!updater_key) fatal(updater_key.error());
    // One ICE configuration for the pages and the native share sender.
    const auto ice = app::ice_config_from(args, app::build_ice_config(), std::getenv("ZORVANE_ICE_SERVERS"));
    if (!ice) fatal(ice.error());

    const bool as_root = geteuid() == 0;
    if (as_root) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        ZLOG(info, kLog) << "running as root: the engine sandbox is switched off";
    }

    shell::ShellOptions shell_options;
    shell_options.program_name = build_config::kProgramName;
    shell_options.app_id = build_config::kAppId;
    const app::RuntimeOptions& runtime_options = options.value();
    shell_options.profile_dir =
        runtime_options.profile_dir.empty() ? app::default_profile_dir() : runtime_options.profile_dir;
    shell_options.service_url =
        runtime_options.service_url.empty() ? build_config::kServiceHost : runtime_options.service_url;
    shell_options.product_version = build_config::kVersion;
    shell_options.ice_servers = app::page_ice_servers(ice.value());
    shell_options.service_turn_credentials = ice.value().service_turn_credentials;
    shell_options.download_dir = runtime_options.download_dir;
    shell_options.engine_switches = app::engine_switches(switches, as_root);
    shell_options.assets = &shell::stored_pages();
    auto shell = shell::create_shell(argc, argv, shell_options);

    // 2-3. Services, host commands and the window-event handler.
    runtime::Runtime& runtime = runtime::global();
    bridge::Registry registry;
    app::register_host_commands(registry, *shell, runtime, app::share_ice_config(ice.value()));
    bridge::Dispatcher dispatcher(registry, runtime, [&shell](std::function<void()> task) {
        shell->post_to_main(std::move(task));
    });
    const shell::AppInfo app_info{build_config::kProductName, build_config::kVersion, build_config::kAppId};
    shell::register_window_services(registry, *shell, app_info);
    // The updater's services: check, download and install (a verified install ends the process).
    updater::CurlTransport update_transport;
    updater::Updater updater(updater::host_config(shell_options.service_url, updater_key.value()), update_transport);
    // The main page starts the frame stream and the share; they stop when it is replaced and at exit.
    const auto stop_main_page_work = [&dispatcher] {
        for (const char* stop : {"stop_screen_capture", "native_screen_share_stop"}) {
            dispatcher.dispatch(stop, bridge::Json::object(), bridge::Caller{"main"}, nullptr, [](bridge::Outcome) {});
        }
    };
    app::OrderlyExit orderly_exit(*shell, dispatcher, runtime, stop_main_page_work, std::chrono::seconds(5),
                                   std::chrono::seconds(10));
    updater::UpdaterService update_service(updater, [&orderly_exit] { orderly_exit.begin(0); },
                                           build_config::kSelfUpdate ? updater::SelfUpdate::on : updater::SelfUpdate::off);
    update_service.register_commands(registry);
    shell->set_dispatcher(&dispatcher);
    shell->set_close_handler([](const std::string& label) { return label == "main"; });
    // A shutdown, `kill` or Ctrl+C ends the program as "Выход" does, so the engine writes its storage.
    shell->set_termination_handler([&orderly_exit] { orderly_exit.begin(0); });
    // A new main page asks for the update check before its splash lets the user in: the check starts
    // with the page's navigation, not once the page has loaded.
    shell->set_page_reset_handler([&stop_main_page_work, &update_service, &runtime](const std::string& label) {
        if (label != "main") return;
        stop_main_page_work();
        update_service.prepare_check(runtime);
    });

    // 4. Single instance: a later start hands over (with an invitation or group link it was given) and leaves
    // before any window exists.
    std::error_code cwd_error;
    const std::string cwd = std::filesystem::current_path(cwd_error).string();
    const std::string service_url = shell_options.service_url;
    if (!shell->claim_single_instance(args, cwd, [&shell, service_url](std::vector<std::string> later_args, std::string) {
            if (auto link = app::page_link_from_args(later_args, service_url)) open_link(*shell, *link);
            restore_main(*shell);
        })) {
        ZLOG(info, kLog) << "another instance runs with this profile; handed over";
        return 0;
    }

    // 5. Main window.
    const auto link = app::page_link_from_args(args, service_url);
    update_service.prepare_check(runtime);
    if (auto created = shell->create_window(main_window_config(link)); !created) {
        fatal("cannot create the main window: " + created.error());
    }

    // The first share of the session would otherwise wait for the connection's certificate.
    screen_share::warm_up_in_background(std::chrono::seconds(3));

    // 6. Tray.
    shell::TrayConfig tray;
    tray.tooltip = build_config::kProductName;
    tray.items = {{"show", "Открыть ZORVANE"}, {"quit", "Выход"}};
    tray.on_menu_item = [&shell, &orderly_exit](const std::string& id) {
        if (id == "show") restore_main(*shell);
        else if (id == "quit") orderly_exit.begin(0);
    };
    tray.on_left_click = [&shell] { restore_main(*shell); };
    if (auto tray_created = shell->create_tray(tray); !tray_created) fatal("tray setup failed: " + tray_created.error());

    // 7. Event loop.
    const int code = shell->run();
    // The windows go (and the engine writes its storage) once no worker can reach them any more;
    // a worker stuck past the limit keeps the shell as it is.
    if (orderly_exit.drained()) shell.reset();
    else ZLOG(warn, kLog) << "exiting without tearing the windows down";
    // Share encoder threads may still be mid-frame; the process ends here without waiting for them.
    std::fflush(nullptr);
    std::_Exit(code);
}
