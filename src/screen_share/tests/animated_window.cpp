// A plain X11 window whose content moves every 33 ms: the source the end-to-end share test
// captures. Usage: share_test_window WIDTH HEIGHT TITLE. Prints the window id once it is mapped.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT TITLE\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 10, 10, width, height, 0,
                                              BlackPixel(display, screen), 0x203040);
    XStoreName(display, window, argv[3]);
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(display, window, &hints);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    std::printf("%lu\n", window);
    std::fflush(stdout);

    const GC gc = XCreateGC(display, window, 0, nullptr);
    for (unsigned frame = 0;; ++frame) {
        XSetForeground(display, gc, 0x203040);
        XFillRectangle(display, window, gc, 0, 0, width, height);
        XSetForeground(display, gc, 0xf0c020 ^ (frame * 0x010203 & 0x3f3f3f));
        const int x = static_cast<int>((frame * 7) % static_cast<unsigned>(width > 80 ? width - 80 : 1));
        XFillRectangle(display, window, gc, x, height / 3, 80, height / 3);
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
}
