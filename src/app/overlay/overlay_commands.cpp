#include "app/overlay/overlay_commands.h"

#include <optional>
#include <string>

#include "base/log.h"
#include "shell/script.h"

namespace overlay {
namespace {

using bridge::ArgKind;
using bridge::Args;
using bridge::Caller;
using bridge::Outcome;
using bridge::RunsOn;

constexpr zlog::Logger kLog{"app_lib::overlay", "overlay"};
constexpr const char* kOverlayLabel = "overlay";
constexpr const char* kMainLabel = "main";

// Scripts run in the pages. Every text value goes in through a string literal.
constexpr const char* kNotificationScript = "showNotification({}, {})";
constexpr const char* kShowCallScript = "showIncomingCall({})";
constexpr const char* kHideCallScript = "hideIncomingCall()";
constexpr const char* kCallActionScript =
    "window.dispatchEvent(new CustomEvent('overlay-call-action', { detail: {} }))";

// The overlay covers the primary monitor as it is now; it is not resized or moved later.
shell::WindowConfig overlay_config(const shell::Monitor& monitor) {
    shell::WindowConfig config;
    config.label = kOverlayLabel;
    config.page = "overlay.html";
    config.title = "";
    config.x = monitor.x;
    config.y = monitor.y;
    config.width = monitor.width;
    config.height = monitor.height;
    config.decorations = false;
    config.shadow = false;
    config.transparent = true;
    config.always_on_top = true;
    config.skip_taskbar = true;
    config.focus = false;
    config.resizable = false;
    config.visible = true;
    return config;
}

struct EnsureResult {
    shell::Window* window = nullptr;  // null when `error` says why
    std::string error;
};

// Main thread. The overlay window, created on first use.
EnsureResult ensure_overlay(shell::Shell& shell) {
    if (shell::Window* existing = shell.window(kOverlayLabel)) {
        // The host never hides it, but a window manager may have closed it: calls must show.
        if (!existing->state().visible) existing->show();
        return {existing, {}};
    }
    const auto monitor = shell.primary_monitor();
    if (!monitor) return {nullptr, "No monitor"};
    auto created = shell.create_window(overlay_config(*monitor));
    if (!created) return {nullptr, "Failed to create overlay: " + created.error()};
    shell::Window* window = created.value();
    window->set_ignore_cursor_events(true);
    window->set_shadow(false);
    ZLOG(info, kLog) << "created on " << monitor->name << " at " << monitor->x << "," << monitor->y << " "
                     << monitor->width << "x" << monitor->height;
    return {window, {}};
}

// What a visit to the main thread hands back: nothing, or the rejection text.
using Failure = std::optional<std::string>;
constexpr const char* kEvalError = "eval error: the page is gone";

Outcome outcome_of(const Failure& failure) { return failure ? Outcome::error(*failure) : Outcome::null(); }

// Each command does its window work in one visit to the main thread, so a show command that creates
// the overlay cannot race another one into a second creation.
Outcome show_notification(shell::Shell& shell, const Args& args) {
    const std::string script =
        shell::script_from_template(kNotificationScript, {args.text("title"), args.text("body")});
    return outcome_of(shell::run_on_main(shell, [&shell, &script]() -> Failure {
        const EnsureResult overlay = ensure_overlay(shell);
        if (!overlay.window) return overlay.error;
        // Click-through stays as it is: a call card may be showing.
        if (!overlay.window->eval(script)) return kEvalError;
        return std::nullopt;
    }));
}

Outcome show_call(shell::Shell& shell, const Args& args) {
    const std::string script = shell::script_from_template(kShowCallScript, {args.text("caller")});
    return outcome_of(shell::run_on_main(shell, [&shell, &script]() -> Failure {
        const EnsureResult overlay = ensure_overlay(shell);
        if (!overlay.window) return overlay.error;
        // The card's buttons must take clicks.
        overlay.window->set_ignore_cursor_events(false);
        if (!overlay.window->eval(script)) return kEvalError;
        return std::nullopt;
    }));
}

Outcome hide_call(shell::Shell& shell) {
    return outcome_of(shell::run_on_main(shell, [&shell]() -> Failure {
        shell::Window* window = shell.window(kOverlayLabel);
        if (!window) return std::nullopt;
        if (!window->eval(kHideCallScript)) return kEvalError;
        window->set_ignore_cursor_events(true);
        return std::nullopt;
    }));
}

Outcome call_action(shell::Shell& shell, const Args& args) {
    const std::string& action = args.text("action");
    const std::string dispatch = shell::script_from_template(kCallActionScript, {action});
    shell::run_on_main(shell, [&shell, &dispatch] {
        // The main page runs while its window is hidden, so the event reaches it either way.
        if (shell::Window* main = shell.window(kMainLabel)) main->eval(dispatch);
        if (shell::Window* overlay = shell.window(kOverlayLabel)) {
            overlay->eval(kHideCallScript);
            overlay->set_ignore_cursor_events(true);
        }
    });
    ZLOG(debug, kLog) << "call action passed on to the main page";
    return Outcome::null();
}

}  // namespace

void register_commands(bridge::Registry& registry, shell::Shell& shell) {
    registry.add({"show_overlay_notification",
                  {{"title", ArgKind::text}, {"body", ArgKind::text}, {"avatar", ArgKind::text}},
                  RunsOn::blocking,
                  [&shell](const Args& args, const Caller&) { return show_notification(shell, args); }});
    registry.add({"show_overlay_call", {{"caller", ArgKind::text}}, RunsOn::blocking,
                  [&shell](const Args& args, const Caller&) { return show_call(shell, args); }});
    registry.add({"hide_overlay_call", {}, RunsOn::blocking,
                  [&shell](const Args&, const Caller&) { return hide_call(shell); }});
    registry.add({"overlay_call_action", {{"action", ArgKind::text}}, RunsOn::blocking,
                  [&shell](const Args& args, const Caller&) { return call_action(shell, args); }});
}

}  // namespace overlay
