#include "shell/window_services.h"

#include <functional>
#include <map>

namespace shell {
namespace {

using bridge::Json;
using bridge::Outcome;

Json to_json(const Monitor& m) {
    return Json{{"name", m.name},
                {"position", {{"x", m.x}, {"y", m.y}}},
                {"size", {{"width", m.width}, {"height", m.height}}},
                {"scaleFactor", m.scale_factor}};
}
Json to_json(Size s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json to_json(Position p) { return Json{{"x", p.x}, {"y", p.y}}; }

std::optional<int> int_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    return it->get<int>();
}

using WindowOp = std::function<Outcome(Window&, const Json& args, const std::string& name)>;

Outcome done() { return Outcome::null(); }

const std::map<std::string, WindowOp, std::less<>>& window_ops() {
    static const std::map<std::string, WindowOp, std::less<>> ops = {
        // queries
        {"inner_size", [](Window& w, const Json&, const std::string&) { return Outcome::value(to_json(w.inner_size())); }},
        {"outer_size", [](Window& w, const Json&, const std::string&) { return Outcome::value(to_json(w.outer_size())); }},
        {"inner_position", [](Window& w, const Json&, const std::string&) { return Outcome::value(to_json(w.inner_position())); }},
        {"outer_position", [](Window& w, const Json&, const std::string&) { return Outcome::value(to_json(w.outer_position())); }},
        {"scale_factor", [](Window& w, const Json&, const std::string&) { return Outcome::value(w.scale_factor()); }},
        {"title", [](Window& w, const Json&, const std::string&) { return Outcome::value(w.title()); }},
        {"current_monitor", [](Window& w, const Json&, const std::string&) {
             auto m = w.current_monitor();
             return Outcome::value(m ? to_json(*m) : Json(nullptr));
         }},
        {"is_maximized", [](Window& w, const Json&, const std::string&) { return Outcome::value(w.is_maximized()); }},
        {"is_minimized", [](Window& w, const Json&, const std::string&) { return Outcome::value(w.is_minimized()); }},
        {"is_visible", [](Window& w, const Json&, const std::string&) { return Outcome::value(w.is_visible()); }},
        {"is_focused", [](Window& w, const Json&, const std::string&) { return Outcome::value(w.is_focused()); }},
        {"is_decorated", [](Window& w, const Json&, const std::string&) { return Outcome::value(w.is_decorated()); }},
        {"is_always_on_top", [](Window& w, const Json&, const std::string&) { return Outcome::value(w.is_always_on_top()); }},
        // actions
        {"minimize", [](Window& w, const Json&, const std::string&) { w.minimize(); return done(); }},
        {"maximize", [](Window& w, const Json&, const std::string&) { w.maximize(); return done(); }},
        {"unmaximize", [](Window& w, const Json&, const std::string&) { w.unmaximize(); return done(); }},
        {"toggle_maximize", [](Window& w, const Json&, const std::string&) {
             if (w.is_maximized()) w.unmaximize(); else w.maximize();
             return done();
         }},
        {"start_dragging", [](Window& w, const Json&, const std::string&) { w.start_dragging(); return done(); }},
        {"close", [](Window& w, const Json&, const std::string&) { w.request_close(); return done(); }},
        {"center", [](Window& w, const Json&, const std::string&) { w.center(); return done(); }},
        {"show", [](Window& w, const Json&, const std::string&) { w.show(); return done(); }},
        {"hide", [](Window& w, const Json&, const std::string&) { w.hide(); return done(); }},
        {"set_focus", [](Window& w, const Json&, const std::string&) { w.set_focus(); return done(); }},
        {"set_size", [](Window& w, const Json& args, const std::string& name) {
             auto width = int_arg(args, "width");
             auto height = int_arg(args, "height");
             if (!width || !height || *width <= 0 || *height <= 0) {
                 return Outcome::error(name + ": `width` and `height` must be positive numbers");
             }
             w.set_size({*width, *height});
             return done();
         }},
        {"set_position", [](Window& w, const Json& args, const std::string& name) {
             auto x = int_arg(args, "x");
             auto y = int_arg(args, "y");
             if (!x || !y) return Outcome::error(name + ": `x` and `y` must be numbers");
             w.set_position({*x, *y});
             return done();
         }},
        {"set_ignore_cursor_events", [](Window& w, const Json& args, const std::string& name) {
             auto it = args.find("ignore");
             if (it == args.end() || !it->is_boolean()) return Outcome::error(name + ": `ignore` must be a boolean");
             w.set_ignore_cursor_events(it->get<bool>());
             return done();
         }},
        {"toggle_devtools", [](Window& w, const Json&, const std::string&) { w.open_devtools(); return done(); }},
    };
    return ops;
}

}  // namespace

std::optional<Outcome> handle_window_service(Shell& shell, const AppInfo& app, const std::string& name,
                                             const Json& args, const bridge::Caller& caller) {
    const auto bar = name.find('|');
    if (bar == std::string::npos) return std::nullopt;
    const std::string module = name.substr(0, bar);
    const std::string op = name.substr(bar + 1);

    if (module == "app") {
        if (op == "name") return Outcome::value(app.name);
        if (op == "version") return Outcome::value(app.version);
        if (op == "identifier") return Outcome::value(app.identifier);
        return std::nullopt;
    }
    if (module == "window") {
        if (op == "primary_monitor") {
            auto m = shell.primary_monitor();
            return Outcome::value(m ? to_json(*m) : Json(nullptr));
        }
        if (op == "available_monitors") {
            Json list = Json::array();
            for (const auto& m : shell.monitors()) list.push_back(to_json(m));
            return Outcome::value(list);
        }
        if (op == "theme") return Outcome::value(shell.theme());
        if (op == "destroy") return Outcome::error(name + " not allowed: destroying windows is not granted");
        auto it = window_ops().find(op);
        if (it == window_ops().end()) return std::nullopt;
        std::string label = caller.window_label;
        if (args.is_object()) {
            if (auto l = args.find("label"); l != args.end()) {
                if (!l->is_string()) return Outcome::error(name + ": `label` must be a string");
                label = l->get<std::string>();
            }
        }
        Window* window = shell.window(label);
        if (!window) return Outcome::error(name + ": window not found: " + label);
        return it->second(*window, args.is_object() ? args : Json::object(), name);
    }
    if (module == "process" && (op == "relaunch" || op == "restart")) {
        return Outcome::error(name + " not allowed: no relaunch service is registered");
    }
    return std::nullopt;
}

}  // namespace shell
