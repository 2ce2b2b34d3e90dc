#pragma once
// The desktop webview shell the host is built on: windows identified by label, scripts evaluated in
// their pages, a tray, a single-instance guard, the stored pages served under the application's own
// secure origin and the command bridge into every page of that origin. This header is the whole
// interface; an engine-specific implementation lives under platform/.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/result.h"
#include "bridge/dispatcher.h"
#include "shell/assets.h"

namespace shell {

inline constexpr zlog::Logger kShellLog{"app_lib::shell", "shell"};
// What the pages write to their console.
inline constexpr zlog::Logger kPageConsoleLog{"app_lib::webview", "console"};

struct WindowConfig {
    std::string label;
    std::string page;  // path in the stored pages, e.g. "index.html"
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    std::optional<int> x;
    std::optional<int> y;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus = true;
    bool resizable = true;
    bool visible = true;
    bool shadow = true;
};

// Geometry in logical pixels.
struct Monitor {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale_factor = 1.0;
};

struct Size {
    int width = 0;
    int height = 0;
};
struct Position {
    int x = 0;
    int y = 0;
};

// What a window shows of itself, read in one go.
struct WindowState {
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool decorated = true;
    bool always_on_top = false;
    Size inner_size;  // logical pixels
    Size outer_size;  // with the frame the window manager draws
    Position inner_position;
    Position outer_position;
    double scale_factor = 1.0;
    std::string title;
    std::optional<Monitor> monitor;  // the monitor the window is on
};

// A window and its page. Main thread only.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void set_focus() = 0;
    virtual void center() = 0;
    virtual void set_size(Size size) = 0;          // inner size, logical pixels
    virtual void set_position(Position position) = 0;
    virtual void set_shadow(bool on) = 0;
    // Click-through: mouse input passes to the windows below.
    virtual void set_ignore_cursor_events(bool ignore) = 0;
    // Moves the window with the pointer until the button is released.
    virtual void start_dragging() = 0;
    // Same path as the user's close: the close handler and the page's close listeners run.
    virtual void request_close() = 0;

    virtual WindowState state() const = 0;

    // Runs a script in the page without waiting for its value. Scripts sent before the page has
    // loaded run once it has. False when the window's page is gone.
    virtual bool eval(const std::string& script) = 0;
    virtual void open_devtools() = 0;
    // Saves what `url` (http or https) serves, never opening it: into the download folder of the
    // shell's options, else where the user chooses. The page hears "download-progress" events.
    virtual void download(const std::string& url, const std::string& suggested_name) = 0;
};

struct TrayItem {
    std::string id;
    std::string text;
};

struct TrayConfig {
    std::string tooltip;
    std::vector<TrayItem> items;
    std::function<void(const std::string& item_id)> on_menu_item;
    // Left mouse button released on the icon.
    std::function<void()> on_left_click;
};

struct ShellOptions {
    std::string program_name;    // the toolkit's application name, the engine profile's name
    std::string app_id;          // names the single-instance guard within a profile
    std::string profile_dir;     // engine profile, local storage, single-instance lock
    std::string service_url;     // handed to the pages as their service base ("" = their default)
    bridge::Json ice_servers = bridge::Json::array();  // handed to the pages as their ICE server list
    bool service_turn_credentials = true;  // the pages may prefer the service's time-limited TURN user
    std::string product_version;
    std::vector<std::string> engine_switches;  // extra engine command-line switches
    std::string download_dir;    // downloads land here without asking ("" = ask for each one)
    const AssetTable* assets = nullptr;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Single instance per profile. Returns true in the first instance, which from now on calls
    // `on_second_instance(args, cwd)` on the main thread whenever a later start hands over. Returns
    // false in a later instance after handing its arguments and working directory to the first.
    virtual bool claim_single_instance(
        const std::vector<std::string>& args, const std::string& cwd,
        std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance) = 0;

    // Every page call goes through this dispatcher.
    virtual void set_dispatcher(const bridge::Dispatcher* dispatcher) = 0;

    // Called when the user asks to close a window; return true to keep the window (the page's close
    // listeners are told either way).
    virtual void set_close_handler(std::function<bool(const std::string& label)> prevent_close) = 0;

    // Called on the main thread when a window's page is replaced (a navigation or a reload), after
    // its calls and channels were dropped: whatever the old page had running for it should stop.
    virtual void set_page_reset_handler(std::function<void(const std::string& label)> on_page_reset) = 0;

    // Called on the main thread when the system asks the program to end (a termination, interrupt
    // or hang-up signal) while the event loop runs; the program should end as from its own menu.
    virtual void set_termination_handler(std::function<void()> on_termination) = 0;

    // Main thread. The new window, owned by the shell.
    virtual base::Result<Window*> create_window(const WindowConfig& config) = 0;
    virtual Window* window(std::string_view label) = 0;
    virtual std::optional<Monitor> primary_monitor() = 0;
    virtual std::vector<Monitor> monitors() = 0;
    // "light" or "dark", as the desktop reports it.
    virtual std::string theme() = 0;

    virtual base::Result<> create_tray(const TrayConfig& config) = 0;

    // Any thread.
    virtual void post_to_main(std::function<void()> task) = 0;
    virtual void quit(int exit_code) = 0;

    // Runs the event loop; returns the exit code.
    virtual int run() = 0;
};

// The engine-backed shell. Must be created after the engine switches are in the environment and
// before anything else touches the toolkit.
std::unique_ptr<Shell> create_shell(int& argc, char** argv, const ShellOptions& options);

// Runs `task` on the main thread and waits for its value. Never call it from the main thread.
template <typename F>
auto run_on_main(Shell& shell, F task) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(task));
    auto result = packaged->get_future();
    shell.post_to_main([packaged] { (*packaged)(); });
    return result.get();
}

}  // namespace shell
