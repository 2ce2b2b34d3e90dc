#include "shell/window_services.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace shell {
namespace {

using bridge::ArgKind;
using bridge::ArgSpec;
using bridge::Args;
using bridge::Caller;
using bridge::Json;
using bridge::Outcome;
using bridge::RunsOn;

Json to_json(const Monitor& m) {
    return Json{{"name", m.name},
                {"position", {{"x", m.x}, {"y", m.y}}},
                {"size", {{"width", m.width}, {"height", m.height}}},
                {"scaleFactor", m.scale_factor}};
}
Json to_json(Size s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json to_json(Position p) { return Json{{"x", p.x}, {"y", p.y}}; }

// No window or desktop is larger than this in logical pixels.
constexpr int kMaxExtent = 16384;

// Whole pixels within [low, high]; nullopt for fractions, non-finite or out-of-range numbers.
std::optional<int> whole_pixels(double value, int low, int high) {
    if (!(value >= low && value <= high) || value != std::floor(value)) return std::nullopt;
    return static_cast<int>(value);
}

constexpr const char* kSizeRejection = "`width` and `height` must be whole numbers from 1 to 16384";
constexpr const char* kPositionRejection = "`x` and `y` must be whole numbers from -16384 to 16384";

constexpr const char* kDownloadRejection = "`url` must be an http:// or https:// address";

// Downloads come from the web only: no file, data or engine-internal addresses.
bool is_web_address(const std::string& url) {
    for (const char* scheme : {"http://", "https://"}) {
        const std::string prefix = scheme;
        if (url.size() > prefix.size() && url.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// The box around every monitor; nullopt when the desktop reports none.
struct Box {
    int left, top, right, bottom;
};
std::optional<Box> desktop_box(Shell& shell) {
    std::optional<Box> box;
    for (const Monitor& m : shell.monitors()) {
        const Box b{m.x, m.y, m.x + m.width, m.y + m.height};
        box = box ? Box{std::min(box->left, b.left), std::min(box->top, b.top), std::max(box->right, b.right),
                        std::max(box->bottom, b.bottom)}
                  : b;
    }
    return box;
}

// One operation on a window; `name` is the full command name, for rejection texts.
struct WindowOp {
    const char* op;
    std::vector<ArgSpec> args;
    std::function<Outcome(Shell& shell, Window& window, const Args& args, const std::string& name)> run;
};

WindowOp query(const char* op, std::function<Json(const WindowState&)> read) {
    return {op, {}, [read = std::move(read)](Shell&, Window& w, const Args&, const std::string&) {
                return Outcome::value(read(w.state()));
            }};
}

WindowOp action(const char* op, std::function<void(Window&)> act) {
    return {op, {}, [act = std::move(act)](Shell&, Window& w, const Args&, const std::string&) {
                act(w);
                return Outcome::null();
            }};
}

std::vector<WindowOp> window_ops() {
    return {
        query("inner_size", [](const WindowState& s) { return to_json(s.inner_size); }),
        query("outer_size", [](const WindowState& s) { return to_json(s.outer_size); }),
        query("inner_position", [](const WindowState& s) { return to_json(s.inner_position); }),
        query("outer_position", [](const WindowState& s) { return to_json(s.outer_position); }),
        query("scale_factor", [](const WindowState& s) { return Json(s.scale_factor); }),
        query("title", [](const WindowState& s) { return Json(s.title); }),
        query("current_monitor", [](const WindowState& s) { return s.monitor ? to_json(*s.monitor) : Json(nullptr); }),
        query("is_maximized", [](const WindowState& s) { return Json(s.maximized); }),
        query("is_minimized", [](const WindowState& s) { return Json(s.minimized); }),
        query("is_visible", [](const WindowState& s) { return Json(s.visible); }),
        query("is_focused", [](const WindowState& s) { return Json(s.focused); }),
        query("is_decorated", [](const WindowState& s) { return Json(s.decorated); }),
        query("is_always_on_top", [](const WindowState& s) { return Json(s.always_on_top); }),
        action("minimize", [](Window& w) { w.minimize(); }),
        action("maximize", [](Window& w) { w.maximize(); }),
        action("unmaximize", [](Window& w) { w.unmaximize(); }),
        action("toggle_maximize", [](Window& w) {
            if (w.state().maximized) w.unmaximize();
            else w.maximize();
        }),
        action("start_dragging", [](Window& w) { w.start_dragging(); }),
        action("close", [](Window& w) { w.request_close(); }),
        action("center", [](Window& w) { w.center(); }),
        action("show", [](Window& w) { w.show(); }),
        action("hide", [](Window& w) { w.hide(); }),
        action("set_focus", [](Window& w) { w.set_focus(); }),
        action("toggle_devtools", [](Window& w) { w.open_devtools(); }),
        {"set_size",
         {{"width", ArgKind::number, false, kSizeRejection}, {"height", ArgKind::number, false, kSizeRejection}},
         [](Shell& shell, Window& w, const Args& args, const std::string& name) {
             const auto width = whole_pixels(args.number("width"), 1, kMaxExtent);
             const auto height = whole_pixels(args.number("height"), 1, kMaxExtent);
             if (!width || !height) return Outcome::error(name + ": " + kSizeRejection);
             Size size{*width, *height};
             if (const auto box = desktop_box(shell)) {
                 size.width = std::min(size.width, box->right - box->left);
                 size.height = std::min(size.height, box->bottom - box->top);
             }
             w.set_size(size);
             return Outcome::null();
         }},
        {"set_position",
         {{"x", ArgKind::number, false, kPositionRejection}, {"y", ArgKind::number, false, kPositionRejection}},
         [](Shell& shell, Window& w, const Args& args, const std::string& name) {
             const auto x = whole_pixels(args.number("x"), -kMaxExtent, kMaxExtent);
             const auto y = whole_pixels(args.number("y"), -kMaxExtent, kMaxExtent);
             if (!x || !y) return Outcome::error(name + ": " + kPositionRejection);
             Position position{*x, *y};
             // The whole window stays on the desktop where it fits, its top-left corner always does.
             if (const auto box = desktop_box(shell)) {
                 const Size outer = w.state().outer_size;
                 position.x = std::max(box->left, std::min(position.x, std::max(box->left, box->right - outer.width)));
                 position.y = std::max(box->top, std::min(position.y, std::max(box->top, box->bottom - outer.height)));
             }
             w.set_position(position);
             return Outcome::null();
         }},
        {"download",
         {{"url", ArgKind::text, false, "`url` must be a string"},
          {"fileName", ArgKind::text, false, "`fileName` must be a string"}},
         [](Shell&, Window& w, const Args& args, const std::string& name) {
             const std::string& url = args.text("url");
             if (!is_web_address(url)) return Outcome::error(name + ": " + kDownloadRejection);
             w.download(url, args.text("fileName"));
             return Outcome::null();
         }},
        {"set_ignore_cursor_events",
         {{"ignore", ArgKind::boolean, false, "`ignore` must be a boolean"}},
         [](Shell&, Window& w, const Args& args, const std::string&) {
             w.set_ignore_cursor_events(args.boolean("ignore"));
             return Outcome::null();
         }},
    };
}

// A command without arguments that answers the same way whoever calls it.
void add_plain(bridge::Registry& registry, const std::string& name, std::function<Outcome()> answer) {
    registry.add({name, {}, RunsOn::main_thread,
                  [answer = std::move(answer)](const Args&, const Caller&) { return answer(); }});
}

}  // namespace

void register_window_services(bridge::Registry& registry, Shell& shell, const AppInfo& app) {
    add_plain(registry, "app|name", [&app] { return Outcome::value(app.name); });
    add_plain(registry, "app|version", [&app] { return Outcome::value(app.version); });
    add_plain(registry, "app|identifier", [&app] { return Outcome::value(app.identifier); });

    add_plain(registry, "window|primary_monitor", [&shell] {
        auto m = shell.primary_monitor();
        return Outcome::value(m ? to_json(*m) : Json(nullptr));
    });
    add_plain(registry, "window|available_monitors", [&shell] {
        Json list = Json::array();
        for (const auto& m : shell.monitors()) list.push_back(to_json(m));
        return Outcome::value(list);
    });
    add_plain(registry, "window|theme", [&shell] { return Outcome::value(shell.theme()); });
    add_plain(registry, "window|destroy",
              [] { return Outcome::error("window|destroy not allowed: destroying windows is not granted"); });
    for (const char* name : {"process|relaunch", "process|restart"}) {
        add_plain(registry, name, [name = std::string(name)] {
            return Outcome::error(name + " not allowed: no relaunch service is registered");
        });
    }

    for (WindowOp& op : window_ops()) {
        const std::string name = std::string("window|") + op.op;
        std::vector<ArgSpec> args = {{"label", ArgKind::text, true, "`label` must be a string"}};
        args.insert(args.end(), op.args.begin(), op.args.end());
        registry.add({name, std::move(args), RunsOn::main_thread,
                      [&shell, name, run = std::move(op.run)](const Args& args, const Caller& caller) {
                          const std::string label = args.has("label") ? args.text("label") : caller.window_label;
                          Window* window = shell.window(label);
                          if (!window) return Outcome::error(name + ": window not found: " + label);
                          return run(shell, *window, args, name);
                      }});
    }
}

}  // namespace shell
