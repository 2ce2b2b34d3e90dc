#include "shell/platform/qt/qt_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>

#include "base/log.h"
#include "shell/platform/qt/origin.h"
#include "shell/platform/x11/x11_hints.h"

namespace shell::qt {
namespace {


// Grants media and notification requests of our own pages without a prompt; refuses others. The main
// frame stays on our origin: a link elsewhere opens in the desktop's browser instead. Our pages may
// write to the clipboard ("copy link"); frames of other origins may not (the engine's permission
// policy keeps clipboard writes to the top document's origin unless it delegates them).
class AppPage final : public QWebEnginePage {
public:
    // `on_new_document` runs when the main frame is about to load another document of our origin.
    AppPage(QWebEngineProfile* profile, QObject* parent, std::function<void()> on_new_document)
        : QWebEnginePage(profile, parent), on_new_document_(std::move(on_new_document)) {
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                    const bool ours = is_app_origin(origin);
                    setFeaturePermission(origin, feature,
                                         ours ? QWebEnginePage::PermissionGrantedByUser
                                              : QWebEnginePage::PermissionDeniedByUser);
                });
        settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
        settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override {
        if (!is_main_frame) return true;
        if (!is_app_origin(url)) {
            ZLOG(warn, kShellLog) << "refused navigation of the main frame to " << url.toString().toStdString();
            const bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
            if (web && type == NavigationTypeLinkClicked) QDesktopServices::openUrl(url);
            return false;
        }
        on_new_document_();
        return true;
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                  const QString& source) override {
        ZLOG(debug, kPageConsoleLog) << message.toStdString() << " (" << source.toStdString()
                                        << ":" << line << ")";
    }

private:
    std::function<void()> on_new_document_;
};

}  // namespace

Monitor monitor_from_screen(const QScreen* screen) {
    const QRect g = screen->geometry();
    return Monitor{screen->name().toStdString(), g.x(), g.y(), g.width(), g.height(), screen->devicePixelRatio()};
}

QtWindow::QtWindow(const WindowConfig& config, QWebEngineProfile* profile, const QString& bootstrap_script,
                   const CloseHandler* close_handler, const PageResetHandler* page_reset_handler)
    : label_(config.label), config_(config), close_handler_(close_handler), page_reset_handler_(page_reset_handler) {
    Qt::WindowFlags flags = Qt::Window;
    if (!config.decorations) flags |= Qt::FramelessWindowHint;
    if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (config.skip_taskbar) flags |= Qt::Tool;
    if (!config.focus) flags |= Qt::WindowDoesNotAcceptFocus;
    setWindowFlags(flags);
    if (!config.focus) setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QString::fromStdString(config.title));

    auto* page = new AppPage(profile, this, [this] { reset_page(); });
    if (config.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        page->setBackgroundColor(Qt::transparent);
    }
    QWebEngineScript script;
    script.setName("zorvane-bridge");
    script.setSourceCode(bootstrap_script);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);

    bridge_ = new HostBridge(label_, [page] { return page->url(); }, this);
    channel_ = new QWebChannel(this);
    channel_->registerObject("zorvaneHost", bridge_);
    page->setWebChannel(channel_, QWebEngineScript::MainWorld);
    setPage(page);

    // Full screen for the video player: the whole window shows the element, and leaving it brings the
    // window back as it was.
    connect(page, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
        if (!is_app_origin(request.origin())) {
            request.reject();
            return;
        }
        request.accept();
        if (request.toggleOn()) {
            maximized_before_full_screen_ = isMaximized();
            showFullScreen();
        } else if (maximized_before_full_screen_) {
            showMaximized();
        } else {
            showNormal();
        }
    });
    connect(page, &QWebEnginePage::loadStarted, this, [this] { page_loaded_ = false; });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        page_loaded_ = ok;
        if (ok) flush_scripts();
    });

    resize(config.width, config.height);
    if (config.min_width || config.min_height) setMinimumSize(config.min_width.value_or(0), config.min_height.value_or(0));
    if (!config.resizable) setFixedSize(config.width, config.height);
    if (config.x || config.y) move(config.x.value_or(0), config.y.value_or(0));

    page->load(app_url(QString::fromStdString(config.page)));
    if (config.visible) show();
}

QtWindow::~QtWindow() {
    if (devtools_) delete devtools_.data();
}

void QtWindow::reset_page() {
    if (!page_started_) {  // the first document the window loads
        page_started_ = true;
        return;
    }
    bridge_->begin_page();
    if (page_reset_handler_ && *page_reset_handler_) (*page_reset_handler_)(label_);
}

void QtWindow::showEvent(QShowEvent* event) {
    QWebEngineView::showEvent(event);
    if (config_.skip_taskbar) set_skip_taskbar(this);
    if (config_.title.empty()) clear_window_name(this);
    // Follow the exposure of the window handle (see eventFilter), once per handle.
    if (QWindow* handle = windowHandle(); handle && handle != watched_window_) {
        handle->installEventFilter(this);
        watched_window_ = handle;
    }
}

void QtWindow::hideEvent(QHideEvent* event) {
    QWebEngineView::hideEvent(event);
    exposed_ = false;
}

bool QtWindow::eventFilter(QObject* watched, QEvent* event) {
    QWindow* handle = windowHandle();
    if (event->type() == QEvent::Expose && watched == handle) {
        // A reparenting window manager copies the input shape to its frame only when the shape
        // changes while it manages the window, and each map is managed afresh before the window is
        // exposed: set the shape again whenever the window becomes exposed.
        const bool now_exposed = handle->isExposed();
        if (now_exposed && !exposed_ && ignore_cursor_events_) {
            handle->setFlag(Qt::WindowTransparentForInput, false);
            handle->setFlag(Qt::WindowTransparentForInput, true);
        }
        exposed_ = now_exposed;
    }
    return QWebEngineView::eventFilter(watched, event);
}

void QtWindow::show() {
    QWebEngineView::show();
}
void QtWindow::hide() { QWebEngineView::hide(); }
void QtWindow::minimize() { showMinimized(); }
void QtWindow::unminimize() {
    if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
}
void QtWindow::maximize() { showMaximized(); }
void QtWindow::unmaximize() {
    if (isMaximized()) showNormal();
}
void QtWindow::set_focus() {
    raise();
    activateWindow();
}
void QtWindow::center() {
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        move(area.center() - rect().center());
    }
}
void QtWindow::set_size(Size size) { resize(size.width, size.height); }
void QtWindow::set_position(Position position) { move(position.x, position.y); }
void QtWindow::set_shadow(bool) {
    // X11 draws no shadow of its own around frameless windows: nothing to switch.
}
void QtWindow::set_ignore_cursor_events(bool ignore) {
    ignore_cursor_events_ = ignore;
    // The widget's own flags seed the native window made after a close; the native window's flag
    // changes the live one.
    overrideWindowFlags(ignore ? windowFlags() | Qt::WindowTransparentForInput
                               : windowFlags() & ~Qt::WindowTransparentForInput);
    if (QWindow* handle = windowHandle()) handle->setFlag(Qt::WindowTransparentForInput, ignore);
}
void QtWindow::start_dragging() {
    if (QWindow* handle = windowHandle()) handle->startSystemMove();
}
void QtWindow::request_close() { close(); }

WindowState QtWindow::state() const {
    WindowState state;
    state.visible = isVisible();
    state.minimized = isMinimized();
    state.maximized = isMaximized();
    state.focused = isActiveWindow();
    state.decorated = !(windowFlags() & Qt::FramelessWindowHint);
    state.always_on_top = windowFlags() & Qt::WindowStaysOnTopHint;
    state.inner_size = {width(), height()};
    const QRect frame = frameGeometry();
    state.outer_size = {frame.width(), frame.height()};
    const QPoint inner = mapToGlobal(QPoint(0, 0));
    state.inner_position = {inner.x(), inner.y()};
    state.outer_position = {frame.x(), frame.y()};
    state.scale_factor = devicePixelRatioF();
    state.title = windowTitle().toStdString();
    if (const QScreen* s = screen()) state.monitor = monitor_from_screen(s);
    return state;
}

bool QtWindow::eval(const std::string& script) {
    if (!page()) return false;
    pending_scripts_.push_back(QString::fromStdString(script));
    if (page_loaded_) flush_scripts();
    return true;
}

void QtWindow::flush_scripts() {
    while (!pending_scripts_.empty()) {
        page()->runJavaScript(pending_scripts_.front(), QWebEngineScript::MainWorld);
        pending_scripts_.pop_front();
    }
}

void QtWindow::open_devtools() {
    if (!devtools_) {
        devtools_ = new QWebEngineView();
        devtools_->setAttribute(Qt::WA_DeleteOnClose);
        devtools_->setWindowTitle(QString("Developer tools — %1").arg(QString::fromStdString(label_)));
        devtools_->resize(1000, 700);
        page()->setDevToolsPage(devtools_->page());
    }
    devtools_->show();
    devtools_->raise();
}

void QtWindow::download(const std::string& url, const std::string& suggested_name) {
    // The profile's download handler decides where it goes.
    page()->download(QUrl(QString::fromStdString(url)), QString::fromStdString(suggested_name));
}

void QtWindow::closeEvent(QCloseEvent* event) {
    const bool keep = close_handler_ && *close_handler_ && (*close_handler_)(label_);
    // The page's close listeners hear about the request either way.
    bridge_->emit_event("close-requested", "null");
    if (keep) {
        event->ignore();
        hide();
        ZLOG(debug, kShellLog) << "close of " << label_ << " turned into hide";
        return;
    }
    QWebEngineView::closeEvent(event);
}

}  // namespace shell::qt
