#pragma once
// One Xlib connection, used by exactly one thread. Xlib's default handlers end the process on any
// protocol or I/O error; errors of our connections are recorded here instead and read back by the
// code that made the request. Errors of other connections in the process (the UI toolkit's own)
// still go to whatever handlers were installed before ours.
#include <memory>
#include <string>

#include <X11/Xlib.h>

namespace capture::x11 {

class Connection {
public:
    // Opens the default display ($DISPLAY). Check ok() before use.
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return display_ != nullptr && !broken(); }
    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // True once the connection to the server is lost.
    bool broken() const;
    // The error code of the first protocol error since the last call (0 = none); XSync first so
    // that errors of requests sent so far have arrived.
    int sync_and_take_error();
    // Same without the round trip, for code that already waited for a reply.
    int take_error();
    // Text for an X error code, e.g. "BadWindow (invalid Window parameter)".
    std::string error_text(int code) const;

    // Bookkeeping shared with the handlers; per connection.
    struct State;

private:
    Display* display_ = nullptr;
    std::unique_ptr<State> state_;
};

}  // namespace capture::x11
