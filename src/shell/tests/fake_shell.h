#pragma once
// A shell without an engine for the window services: windows that record what was asked of them and
// a configurable set of monitors.
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace shell::testing {

class FakeWindow final : public Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    void show() override { state_.visible = true; }
    void hide() override { state_.visible = false; }
    void minimize() override { state_.minimized = true; }
    void unminimize() override { state_.minimized = false; }
    void maximize() override { state_.maximized = true; }
    void unmaximize() override { state_.maximized = false; }
    void set_focus() override { state_.focused = true; }
    void center() override {}
    void set_size(Size size) override { state_.inner_size = state_.outer_size = size; }
    void set_position(Position position) override { state_.inner_position = state_.outer_position = position; }
    void set_shadow(bool) override {}
    void set_ignore_cursor_events(bool) override {}
    void start_dragging() override {}
    void request_close() override {}
    WindowState state() const override { return state_; }
    bool eval(const std::string&) override { return true; }
    void open_devtools() override {}
    void download(const std::string& url, const std::string& suggested_name) override {
        downloads_.push_back({url, suggested_name});
    }

    WindowState state_;
    std::vector<std::pair<std::string, std::string>> downloads_;  // url, suggested name

private:
    std::string label_;
};

class FakeShell final : public Shell {
public:
    FakeWindow& add_window(const std::string& label) {
        auto& slot = windows_[label];
        slot = std::make_unique<FakeWindow>(label);
        return *slot;
    }

    bool claim_single_instance(const std::vector<std::string>&, const std::string&,
                               std::function<void(std::vector<std::string>, std::string)>) override {
        return true;
    }
    void set_dispatcher(const bridge::Dispatcher*) override {}
    void set_close_handler(std::function<bool(const std::string&)>) override {}
    void set_page_reset_handler(std::function<void(const std::string&)>) override {}
    void set_termination_handler(std::function<void()>) override {}
    base::Result<Window*> create_window(const WindowConfig& config) override { return &add_window(config.label); }
    Window* window(std::string_view label) override {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second.get();
    }
    std::optional<Monitor> primary_monitor() override {
        return monitors_.empty() ? std::nullopt : std::optional<Monitor>(monitors_.front());
    }
    std::vector<Monitor> monitors() override { return monitors_; }
    std::string theme() override { return "light"; }
    base::Result<> create_tray(const TrayConfig&) override { return base::done(); }
    void post_to_main(std::function<void()> task) override { task(); }
    void quit(int) override {}
    int run() override { return 0; }

    std::vector<Monitor> monitors_;

private:
    std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

}  // namespace shell::testing
