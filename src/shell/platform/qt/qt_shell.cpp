// The shell on Qt WebEngine: application object, engine profile, stored-page scheme, windows,
// tray and the single-instance guard.
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMenu>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPalette>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "base/log.h"
#include "shell/platform/qt/downloads.h"
#include "shell/platform/qt/origin.h"
#include "shell/platform/qt/qt_window.h"
#include "shell/platform/qt/termination_signals.h"
#include "shell/shell.h"

// The shell's resources live in a static library; nothing would pull them in otherwise.
static void init_shell_resources() { Q_INIT_RESOURCE(shell); }

namespace shell {
namespace qt {
namespace {


// Serves the stored pages under zorvane://app/.
class StoredPageHandler final : public QWebEngineUrlSchemeHandler {
public:
    // The table is borrowed, not copied, and has to outlive the handler, which belongs to
    // `parent`.
    StoredPageHandler(const AssetTable* assets, QObject* parent) : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QUrl url = job->requestUrl();
        // The scheme alone is not enough: another host under it, or a shell without a table, is
        // answered as not found.
        if (url.host() != QLatin1String(kAppHost) || !assets_) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        std::string path = url.path().toStdString();
        // Only the root maps to the index page; other unknown paths fail below. A query is not
        // part of path(), so it does not affect the lookup.
        if (path.empty() || path == "/") path = "/index.html";
        auto content = load_asset(*assets_, path);
        if (!content) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The engine reads the reply after this method returns, so the buffer is a child of the
        // job and goes with it. The QByteArray copies the bytes, as `content` ends here.
        auto* buffer = new QBuffer(job);
        buffer->setData(QByteArray(content->data(), static_cast<qsizetype>(content->size())));
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArray(mime_type_for(path).data(), static_cast<qsizetype>(mime_type_for(path).size())), buffer);
    }

private:
    const AssetTable* assets_;
};

// Whether the engine's frames reach the screen through a GPU. The engine composes in software
// without one (no GPU, or a software rasteriser it does not trust); its frames would then be drawn
// a second time by an OpenGL scene that a software rasteriser renders, at the cost of a core in a
// call with video. Needs the application object (its shared OpenGL context).
bool composes_on_gpu() {
    // The switch is matched with a following space or at the very end, so that a longer one such
    // as "--disable-gpu-sandbox" does not count. create_shell has already merged the configured
    // switches into this variable.
    const QByteArray engine_flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (engine_flags.contains("--disable-gpu ") || engine_flags.endsWith("--disable-gpu")) return false;
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    if (!shared) return false;
    // A context can only be made current on a surface, and no window exists yet.
    QOffscreenSurface surface;
    surface.setFormat(shared->format());
    surface.create();
    QOpenGLContext probe;
    probe.setShareContext(shared);
    probe.setFormat(shared->format());
    if (!probe.create() || !probe.makeCurrent(&surface)) return false;
    // The renderer string can be queried only while the context is current, so it is copied before
    // doneCurrent().
    const auto* renderer = reinterpret_cast<const char*>(probe.functions()->glGetString(GL_RENDERER));
    const QByteArray name = renderer ? QByteArray(renderer) : QByteArray();
    probe.doneCurrent();
    ZLOG(debug, kShellLog) << "OpenGL renderer: " << name.toStdString();
    // Matched as substrings, since drivers add details after the name. An empty name also counts
    // as no GPU.
    for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"}) {
        if (name.contains(software)) return false;
    }
    return !name.isEmpty();
}

// A resource that cannot be opened yields an empty string, the same as an empty one.
QString read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// Ties the application object, engine profile, windows, tray and instance lock into one lifetime.
// The profile is made with the first window, and handlers set on the shell are shared with the
// windows by address. Work from other threads enters through post_to_main. Members are destroyed
// in reverse order, so `app_`, declared near the top, outlives the Qt objects below it.
class QtShell final : public Shell {
public:
    QtShell(int& argc, char** argv, const ShellOptions& options) : options_(options) {
        // Takes effect only when set before the application object exists; composes_on_gpu needs
        // the shared context it creates.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        app_ = std::make_unique<QApplication>(argc, argv);
        app_->setApplicationName(QString::fromStdString(options_.program_name));
        // The tray keeps the program running with no window open, so the event loop ends through
        // quit() instead.
        app_->setQuitOnLastWindowClosed(false);
        // The views draw with Qt Quick; its own backend setting, when given, stays in charge.
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && !composes_on_gpu()) {
            // The graphics API has to be chosen before the first Qt Quick window is made, hence
            // here and not in create_window.
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            ZLOG(info, kShellLog) << "no GPU composition: the windows are drawn in software";
        }
        QDir().mkpath(QString::fromStdString(options.profile_dir));
        // The engine frees much of what page loads and the bridge allocate on this side, but the
        // allocator keeps freed pages resident; handing them back now and then keeps the idle host
        // small (a trim of the whole heap takes about a millisecond).
        trim_timer_ = std::make_unique<QTimer>();
        trim_timer_->setInterval(std::chrono::seconds(20));
        QObject::connect(trim_timer_.get(), &QTimer::timeout, [] { malloc_trim(0); });
        trim_timer_->start();
    }

    ~QtShell() override {
        // Views go before the profile that backs their pages.
        windows_.clear();
        tray_.reset();
        // The profile has no parent, so it is deleted by hand, which also deletes its scheme
        // handler. The application object still exists, as members go only after this body.
        delete profile_;
    }

    bool claim_single_instance(const std::vector<std::string>& args, const std::string& cwd,
                               std::function<void(std::vector<std::string>, std::string)> on_second) override {
        const QString dir = QDir(QString::fromStdString(options_.profile_dir)).absolutePath();
        // The lock lies in the profile folder, so instances with different profiles can run side
        // by side.
        lock_ = std::make_unique<QLockFile>(dir + "/instance.lock");
        // Zero turns off expiry by age; otherwise a second start could treat the lock of a
        // long-running instance as stale. A lock left by a dead process is still recognised by its
        // process id.
        lock_->setStaleLockTime(0);
        const QString name = server_name(dir);
        // Zero means no waiting: whoever holds the lock is the running instance, and this one only
        // passes its arguments on. False tells the caller that it is not the first.
        if (!lock_->tryLock(0)) {
            hand_over(name, args, cwd);
            return false;
        }
        // Holding the lock shows that no other instance is serving this name, so a socket left by
        // a crash can be removed; it would make listen() fail.
        QLocalServer::removeServer(name);
        server_ = std::make_unique<QLocalServer>();
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        // A failed listener is only logged. This instance still holds the lock and carries on, but
        // later starts cannot reach it.
        if (!server_->listen(name)) {
            ZLOG(warn, kShellLog) << "single-instance listener failed: " << server_->errorString().toStdString();
        }
        QObject::connect(server_.get(), &QLocalServer::newConnection, [this, on_second] {
            while (QLocalSocket* socket = server_->nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, on_second] {
                    // The message may arrive in pieces; readyRead fires again until the closing
                    // newline is there.
                    if (!socket->canReadLine()) return;
                    // A line that is not valid JSON gives an empty object, so `on_second` still
                    // runs, with no arguments and an empty folder.
                    const auto doc = QJsonDocument::fromJson(socket->readLine());
                    std::vector<std::string> later_args;
                    for (const auto& a : doc.object().value("args").toArray()) later_args.push_back(a.toString().toStdString());
                    on_second(std::move(later_args), doc.object().value("cwd").toString().toStdString());
                    // Closing is the acknowledgement: hand_over waits for it, and it comes only
                    // after `on_second` has returned. The disconnect also frees the socket.
                    socket->disconnectFromServer();
                });
            }
        });
        return true;
    }

    // Reaches the windows that exist now; later ones get the stored pointer in create_window. The
    // dispatcher is borrowed.
    void set_dispatcher(const bridge::Dispatcher* dispatcher) override {
        dispatcher_ = dispatcher;
        for (auto& [_, window] : windows_) window->set_dispatcher(dispatcher);
    }

    void set_page_reset_handler(std::function<void(const std::string&)> on_page_reset) override {
        page_reset_handler_ = std::move(on_page_reset);
    }
    void set_termination_handler(std::function<void()> on_termination) override {
        termination_handler_ = std::move(on_termination);
    }
    void set_close_handler(std::function<bool(const std::string&)> prevent_close) override {
        close_handler_ = std::move(prevent_close);
    }

    base::Result<Window*> create_window(const WindowConfig& config) override {
        // Labels are the keys of `windows_`, so a duplicate is refused before anything is built.
        if (windows_.count(config.label)) return base::fail("a window labelled " + config.label + " already exists");
        ensure_profile();
        // The handlers are passed by address, so one set after the window was made is still seen
        // through the pointer. Both members outlive the windows, which the destructor clears
        // first.
        auto window = std::make_unique<QtWindow>(config, profile_, bootstrap_script(), &close_handler_,
                                                  &page_reset_handler_);
        window->set_dispatcher(dispatcher_);
        // The caller gets a borrowed pointer; the shell keeps the window until its own destructor.
        Window* raw = window.get();
        windows_.emplace(config.label, std::move(window));
        return raw;
    }

    Window* window(std::string_view label) override {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second.get();
    }

    std::optional<Monitor> primary_monitor() override {
        if (const QScreen* s = QGuiApplication::primaryScreen()) return monitor_from_screen(s);
        return std::nullopt;
    }

    std::vector<Monitor> monitors() override {
        std::vector<Monitor> out;
        for (const QScreen* s : QGuiApplication::screens()) out.push_back(monitor_from_screen(s));
        return out;
    }

    std::string theme() override {
        // Judged by the window background's lightness, from 0 to 255: a grey of 32 gives "dark",
        // one of 240 gives "light".
        return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light";
    }

    base::Result<> create_tray(const TrayConfig& config) override {
        QIcon icon(":/icons/icon-32.png");
        icon.addFile(":/icons/icon-128.png");
        if (icon.isNull()) return base::fail("default window icon missing");
        app_->setWindowIcon(icon);
        menu_ = std::make_unique<QMenu>();
        for (const auto& item : config.items) {
            QAction* action = menu_->addAction(QString::fromStdString(item.text));
            action->setObjectName(QString::fromStdString(item.id));
            // The callback and the id are copied, because `config` is only borrowed for this call
            // while the action lives on.
            QObject::connect(action, &QAction::triggered, [cb = config.on_menu_item, id = item.id] {
                if (cb) cb(id);
            });
        }
        tray_ = std::make_unique<QSystemTrayIcon>(icon);
        tray_->setToolTip(QString::fromStdString(config.tooltip));
        // The tray icon does not take ownership of the menu. `menu_` holds it and is declared
        // before `tray_`, so it is destroyed after the icon.
        tray_->setContextMenu(menu_.get());
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                         [cb = config.on_left_click](QSystemTrayIcon::ActivationReason reason) {
                             // Trigger is the left button's release; the menu handles the right button.
                             if (reason == QSystemTrayIcon::Trigger && cb) cb();
                         });
        tray_->show();
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            ZLOG(info, kShellLog) << "no system tray yet; the icon appears once one starts";
        }
        return base::done();
    }

    // Queued even when called on the main thread, so the task never runs inside the caller. Tasks
    // posted before run() wait for the event loop to start.
    void post_to_main(std::function<void()> task) override {
        QMetaObject::invokeMethod(app_.get(), std::move(task), Qt::QueuedConnection);
    }

    void quit(int exit_code) override {
        // exit() does nothing while no event loop runs; posting it lets a quit() requested before
        // run() still end the loop, with its code.
        post_to_main([exit_code] { QCoreApplication::exit(exit_code); });
    }

    int run() override {
        // The engine has started with the first window by now, so the signals stay ours.
        if (termination_handler_) {
            // Installed only if a handler was set before run(). On failure the program still runs,
            // with a warning in the log.
            auto installed = TerminationSignals::install([this](int) { termination_handler_(); });
            if (installed) termination_signals_ = std::move(installed.value());
            else ZLOG(warn, kShellLog) << installed.error();
        }
        const int code = app_->exec();
        // A signal during the teardown that follows ends the process at once, as by default.
        termination_signals_.reset();
        return code;
    }

private:
    QString server_name(const QString& profile_dir) const {
        // The newline keeps the two parts apart, so "ab" with "c" and "a" with "bc" hash
        // differently. Hashing gives a short name without slashes, however long the profile path:
        // 24 hex digits, or 96 bits. Both instances must pass the same absolute folder to arrive
        // at the same name.
        const QByteArray key = QByteArray::fromStdString(options_.app_id) + '\n' + profile_dir.toUtf8();
        return QString::fromStdString(options_.program_name) + "-" + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
    }

    static void hand_over(const QString& name, const std::vector<std::string>& args, const std::string& cwd) {
        QJsonArray list;
        for (const auto& a : args) list.append(QString::fromStdString(a));
        // Compact JSON has no raw line breaks, and those inside arguments are escaped, so the one
        // newline added marks the end that the receiver's canReadLine() waits for.
        const QByteArray line =
            QJsonDocument(QJsonObject{{"args", list}, {"cwd", QString::fromStdString(cwd)}}).toJson(QJsonDocument::Compact) + '\n';
        // Uses the blocking calls, as no event loop runs in this process yet. Each of the three
        // waits lasts at most two seconds, so a hanging instance delays the exit by about six.
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(2000)) {
            ZLOG(warn, kShellLog) << "running instance did not answer: " << socket.errorString().toStdString();
            return;
        }
        socket.write(line);
        socket.waitForBytesWritten(2000);
        // Waits for the running instance to close the connection, its sign that the arguments were
        // handled. A timeout here is not reported.
        socket.waitForDisconnected(2000);
    }

    // Runs for every new window but builds the profile only once, so that all windows share
    // cookies, storage and cache.
    void ensure_profile() {
        if (profile_) return;
        const QString dir = QDir(QString::fromStdString(options_.profile_dir)).absolutePath();
        // Giving the profile a storage name makes it keep data on disk; one built without a name
        // is off the record and would ignore the persistent paths below.
        profile_ = new QWebEngineProfile(QString::fromStdString(options_.program_name));
        profile_->setPersistentStoragePath(dir + "/engine");
        profile_->setCachePath(dir + "/cache");
        profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
        // The handler is a child of the profile and is deleted with it. It has to be in place
        // before the first window loads a stored page.
        profile_->installUrlSchemeHandler(kAppScheme, new StoredPageHandler(options_.assets, profile_));
        // The stored pages are local content; they reach the service over http(s) and ws(s).
        profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        // The request must be accepted or cancelled before this handler returns, so save_download
        // is called directly, not queued. The folder is captured once, when the profile is made.
        QObject::connect(profile_, &QWebEngineProfile::downloadRequested, profile_,
                         [dir = QString::fromStdString(options_.download_dir)](QWebEngineDownloadRequest* request) {
                             save_download(request, dir);
                         });
    }

    // Built from the resources on first use and then reused, so all windows get the same text. An
    // empty result is not remembered and is read again.
    QString bootstrap_script() {
        if (!bootstrap_.isEmpty()) return bootstrap_;
        const bridge::Json config = {{"serviceUrl", options_.service_url},
                                     {"version", options_.product_version},
                                     {"iceServers", options_.ice_servers},
                                     {"serviceTurnCredentials", options_.service_turn_credentials}};
        QString script = read_resource(":/shell/bootstrap.js");
        // The library goes in first and the configuration last, so a configuration value that
        // happens to contain the library's marker is left as it is.
        script.replace("/*QWEBCHANNEL_JS*/", read_resource(":/qtwebchannel/qwebchannel.js"));
        script.replace("/*ZORVANE_CONFIG*/",
                       QString::fromStdString(config.dump(-1, ' ', true, bridge::Json::error_handler_t::replace)));
        bootstrap_ = script;
        return bootstrap_;
    }

    ShellOptions options_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QTimer> trim_timer_;
    QWebEngineProfile* profile_ = nullptr;
    std::map<std::string, std::unique_ptr<QtWindow>> windows_;
    std::function<bool(const std::string&)> close_handler_;
    std::function<void(const std::string&)> page_reset_handler_;
    std::function<void()> termination_handler_;
    // Set only while run() executes.
    std::unique_ptr<TerminationSignals> termination_signals_;
    const bridge::Dispatcher* dispatcher_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QLockFile> lock_;
    // Declared after `lock_`, so the listener closes before the lock is released. The other way
    // round, a new instance could take the lock while this listener still held the name.
    std::unique_ptr<QLocalServer> server_;
    QString bootstrap_;
};

// Schemes have to be registered before the application object and the engine start, so
// create_shell calls this before it builds the QtShell.
void register_app_scheme() {
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // A secure scheme makes the pages secure contexts, which the engine demands for features such
    // as camera and microphone capture. LocalScheme keeps network pages from loading these files,
    // and LocalAccessAllowed lets the stored pages load their own. CorsEnabled allows cross-origin
    // requests to the scheme.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

}  // namespace
}  // namespace qt

std::unique_ptr<Shell> create_shell(int& argc, char** argv, const ShellOptions& options) {
    // Order matters throughout: the switches must be in the environment before composes_on_gpu and
    // the engine read it, and resources and scheme must be ready before the QtShell constructor
    // creates the application.
    if (!options.engine_switches.empty()) {
        std::string flags;
        if (const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) flags = existing;
        // Switches already in the environment come first and ours follow, separated by single
        // spaces: "--a" plus the option "--b" gives "--a --b".
        for (const auto& s : options.engine_switches) flags += (flags.empty() ? "" : " ") + s;
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    }
    init_shell_resources();
    qt::register_app_scheme();
    return std::make_unique<qt::QtShell>(argc, argv, options);
}

}  // namespace shell
