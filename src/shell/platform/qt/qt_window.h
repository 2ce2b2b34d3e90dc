#pragma once
// A top-level window showing one page of the stored pages, with its own bridge object.
#include <QPointer>
#include <QWebEngineView>
#include <QWindow>
#include <deque>
#include <functional>
#include <string>

#include "shell/shell.h"
#include "shell/platform/qt/host_bridge.h"

class QWebEngineProfile;
class QWebChannel;

namespace shell::qt {

class QtWindow final : public QWebEngineView, public Window {
public:
    using CloseHandler = std::function<bool(const std::string& label)>;
    using PageResetHandler = std::function<void(const std::string& label)>;

    QtWindow(const WindowConfig& config, QWebEngineProfile* profile, const QString& bootstrap_script,
             const CloseHandler* close_handler, const PageResetHandler* page_reset_handler);
    ~QtWindow() override;

    void set_dispatcher(const bridge::Dispatcher* dispatcher) { bridge_->set_dispatcher(dispatcher); }

    const std::string& label() const override { return label_; }
    void show() override;
    void hide() override;
    void minimize() override;
    void unminimize() override;
    void maximize() override;
    void unmaximize() override;
    void set_focus() override;
    void center() override;
    void set_size(Size size) override;
    void set_position(Position position) override;
    void set_shadow(bool on) override;
    void set_ignore_cursor_events(bool ignore) override;
    void start_dragging() override;
    void request_close() override;
    WindowState state() const override;
    bool eval(const std::string& script) override;
    void open_devtools() override;
    void download(const std::string& url, const std::string& suggested_name) override;

    // A host event to this window's page (if it is one of ours).
    void emit_event(const QString& name, const QString& payload_json) { bridge_->emit_event(name, payload_json); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void flush_scripts();
    // The main frame is about to show another document of our origin.
    void reset_page();

    std::string label_;
    WindowConfig config_;
    const CloseHandler* close_handler_;
    const PageResetHandler* page_reset_handler_;
    QWebChannel* channel_ = nullptr;
    HostBridge* bridge_ = nullptr;
    bool page_loaded_ = false;
    bool page_started_ = false;  // the main frame has begun its first document
    std::deque<QString> pending_scripts_;  // scripts sent before the page finished loading
    QPointer<QWebEngineView> devtools_;
    bool ignore_cursor_events_ = false;
    QPointer<QWindow> watched_window_;  // the window handle whose exposure we follow
    bool exposed_ = false;               // since the last show, as of the last expose event
    bool maximized_before_full_screen_ = false;
};

Monitor monitor_from_screen(const class QScreen* screen);

}  // namespace shell::qt
