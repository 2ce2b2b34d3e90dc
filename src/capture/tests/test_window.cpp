// A plain X11 client for the capture tests: one top-level window of a known size, title and colours
// (left half --color, right half --color2) at --x, --y. Prints its window id on stdout once mapped, then obeys
// one command per stdin line: "color RRGGBB" (whole window), "resize W H", "unmap", "map", "iconify",
// "quit".
// With --animate MS it alternates its two colours every MS milliseconds.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Reads hexadecimal, so "FF0000" gives 0xFF0000; text without a leading number gives 0.
unsigned long parse_color(const char* text) { return std::strtoul(text, nullptr, 16); }

struct Options {
    std::string title = "capture test window";
    int x = 10, y = 10;
    unsigned width = 200, height = 150;
    unsigned long color = 0xFF0000, color2 = 0;
    bool has_color2 = false;
    bool tool = false;
    bool override_redirect = false;
    int animate_ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Options come in pairs of key and value. A last key without a value is ignored, and so are
    // unknown pairs.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--title") o.title = value;
        else if (key == "--x") o.x = std::atoi(value);
        else if (key == "--y") o.y = std::atoi(value);
        else if (key == "--width") o.width = static_cast<unsigned>(std::atoi(value));
        else if (key == "--height") o.height = static_cast<unsigned>(std::atoi(value));
        else if (key == "--color") o.color = parse_color(value);
        else if (key == "--color2") o.color2 = parse_color(value), o.has_color2 = true;
        else if (key == "--type" && std::strcmp(value, "utility") == 0) o.tool = true;
        else if (key == "--type" && std::strcmp(value, "override") == 0) o.override_redirect = true;
        else if (key == "--animate") o.animate_ms = std::atoi(value);
    }
    // Without a second colour both halves get the same one, so the window looks uniform.
    if (!o.has_color2) o.color2 = o.color;

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    // A window with this flag set is left alone by a window manager, which neither decorates nor
    // places it.
    attributes.override_redirect = o.override_redirect;
    // StructureNotify brings the MapNotify event that triggers the announcement, and Exposure
    // tells when to repaint.
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), o.x, o.y, o.width, o.height, 0,
                                        CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWEventMask, &attributes);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(o.title.data()), static_cast<int>(o.title.size()));
    // Sets the older WM_NAME too, for readers that do not look at _NET_WM_NAME.
    XStoreName(display, window, o.title.c_str());
    if (o.tool) {
        const Atom utility = XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False);
        // Xlib takes format 32 data as an array of long, whatever its size, so the address of an
        // Atom fits as it is.
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&utility), 1);
    }
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    const GC gc = XCreateGC(display, window, 0, nullptr);

    unsigned long left = o.color, right = o.color2;
    auto paint = [&] {
        XSetForeground(display, gc, left);
        // The left half takes the extra column of an odd width: 201 splits into 101 and 100,
        // leaving no gap.
        XFillRectangle(display, window, gc, 0, 0, (o.width + 1) / 2, o.height);
        XSetForeground(display, gc, right);
        XFillRectangle(display, window, gc, static_cast<int>((o.width + 1) / 2), 0, o.width / 2, o.height);
        XFlush(display);
    };
    // Without a window manager nobody keeps WM_STATE; keep it ourselves so listings see the state.
    auto set_state = [&](long state) {
        // WM_STATE holds two values, the state and an icon window, and is passed as longs because
        // its format is 32.
        long value[2] = {state, None};
        XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(value), 2);
    };

    set_state(NormalState);
    XMapWindow(display, window);
    bool announced = false;
    std::string input;
    for (;;) {
        // Drain Xlib's queue before polling: events it has already read no longer make the
        // connection readable, so poll could sleep while they wait.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == Expose || event.type == MapNotify) paint();
            if (event.type == MapNotify && !announced) {
                // The id is printed only after the server has handled the painting, so whoever
                // reads it can capture the colours at once. The explicit flush is needed because
                // stdout is buffered when it is a pipe.
                XSync(display, False);
                std::printf("%lu\n", window);
                std::fflush(stdout);
                announced = true;
            }
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Without animation the wait has no limit. A result of 0 means a whole interval went by
        // with no event and no input.
        const int ready = poll(fds, 2, o.animate_ms > 0 ? o.animate_ms : -1);
        if (ready == 0 && o.animate_ms > 0) {
            std::swap(left, right);
            paint();
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            // End of input closes the window just as "quit" does, so it does not outlive the
            // program that holds the other end of the pipe.
            if (n <= 0) break;
            input.append(buffer, static_cast<std::size_t>(n));
            // A read may end in the middle of a line or carry several. Complete lines are handled
            // in turn, and the rest stays in the buffer for the next read.
            for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
                const std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                if (line == "quit") goto done;
                if (line == "unmap") XUnmapWindow(display, window);
                if (line == "map") {
                    set_state(NormalState);
                    XMapWindow(display, window);
                }
                if (line == "iconify") {
                    // The state is what sets this apart from "unmap", which also hides the window
                    // but leaves WM_STATE as it was.
                    set_state(IconicState);
                    XUnmapWindow(display, window);
                }
                if (line.rfind("resize ", 0) == 0) {
                    // The new size goes into the options because paint takes its rectangles from
                    // there.
                    std::sscanf(line.c_str() + 7, "%u %u", &o.width, &o.height);
                    XResizeWindow(display, window, o.width, o.height);
                    paint();
                }
                if (line.rfind("color ", 0) == 0) {
                    // Both halves become equal, so a running animation no longer changes the
                    // picture.
                    left = right = parse_color(line.c_str() + 6);
                    paint();
                }
                // The reply comes after the server has processed the requests, so a test that has
                // read "ok" can rely on their effect. Every line except "quit" is answered, even
                // an unknown one.
                XSync(display, False);
                std::printf("ok\n");
                std::fflush(stdout);
            }
        }
    }
done:
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
