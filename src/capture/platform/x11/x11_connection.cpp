#include "capture/platform/x11/x11_connection.h"

#include <atomic>
#include <mutex>

#include "capture/log.h"

namespace capture::x11 {

struct Connection::State {
    Display* display = nullptr;
    int first_error = 0;
    bool broken = false;
    State* outer = nullptr;  // the connection this thread had open before this one, if any
};

namespace {

// Each connection is used by the thread that opened it, and Xlib calls the handlers on the thread
// whose request read the error, so the thread's own connection is all a handler needs to know.
thread_local Connection::State* current_state = nullptr;

// Read by the handlers on any thread; replaced under handler_mutex.
std::atomic<XErrorHandler> previous_error_handler{nullptr};
std::atomic<XIOErrorHandler> previous_io_error_handler{nullptr};

Connection::State* state_for(Display* display) {
    for (auto* state = current_state; state; state = state->outer) {
        if (state->display == display) return state;
    }
    return nullptr;
}

int on_error(Display* display, XErrorEvent* event) {
    if (auto* state = state_for(display)) {
        if (state->first_error == 0) state->first_error = event->error_code;
        return 0;
    }
    const XErrorHandler previous = previous_error_handler.load();
    return previous ? previous(display, event) : 0;
}

int on_io_error(Display* display) {
    if (auto* state = state_for(display)) {
        state->broken = true;
        return 0;
    }
    const XIOErrorHandler previous = previous_io_error_handler.load();
    return previous ? previous(display) : 0;
}

// Called after the I/O error handler instead of Xlib's exit(1); the connection stays marked broken
// and every later call on it returns at once.
void on_io_error_exit(Display*, void* state) { static_cast<Connection::State*>(state)->broken = true; }

std::mutex handler_mutex;  // serialises swapping our handlers in

void install_handlers() {
    static std::once_flag threads_once;
    std::call_once(threads_once, [] { XInitThreads(); });
    std::lock_guard lock(handler_mutex);
    // The toolkit may install its own handlers after ours; take the chain over again in that case.
    XErrorHandler old_error = XSetErrorHandler(on_error);
    if (old_error != on_error) previous_error_handler = old_error;
    XIOErrorHandler old_io = XSetIOErrorHandler(on_io_error);
    if (old_io != on_io_error) previous_io_error_handler = old_io;
}

}  // namespace

Connection::Connection() : state_(std::make_unique<State>()) {
    install_handlers();
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        ZLOG(warn, kLog) << "cannot open the X display";
        return;
    }
    state_->display = display_;
    state_->outer = current_state;
    current_state = state_.get();
    XSetIOErrorExitHandler(display_, on_io_error_exit, state_.get());
}

Connection::~Connection() {
    if (!display_) return;
    XCloseDisplay(display_);
    // Connections close in reverse order of opening on their thread.
    if (current_state == state_.get()) current_state = state_->outer;
}

bool Connection::broken() const { return state_->broken; }

int Connection::sync_and_take_error() {
    if (!broken()) XSync(display_, False);
    return take_error();
}

int Connection::take_error() {
    const int code = state_->first_error;
    state_->first_error = 0;
    return code;
}

std::string Connection::error_text(int code) const {
    char text[256] = {};
    XGetErrorText(display_, code, text, sizeof text);
    return text;
}

}  // namespace capture::x11
