// A plain X11 window whose content moves every 33 ms: the source the end-to-end share test and the
// viewer benchmark capture. Usage: share_test_window WIDTH HEIGHT TITLE [text]
// "text" fills the window with static text-like glyph rows (screen content) under the moving bar.
// SIGUSR1 toggles the width between WIDTH and WIDTH - 16 (a resize forces the encoder to re-init).
// Prints the window id once it is mapped.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
std::atomic<bool> g_resize{false};
void on_usr1(int) { g_resize = true; }

void set_fixed_size(Display* display, Window window, int width, int height) {
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(display, window, &hints);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT TITLE [text]\n", argv[0]);
        return 2;
    }
    const int full_width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const bool text = argc > 4 && std::strcmp(argv[4], "text") == 0;
    std::signal(SIGUSR1, on_usr1);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, full_width, height, 0,
                                              BlackPixel(display, screen), 0x203040);
    XStoreName(display, window, argv[3]);
    set_fixed_size(display, window, full_width, height);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    std::printf("%lu\n", window);
    std::fflush(stdout);

    const GC gc = XCreateGC(display, window, 0, nullptr);
    // The static background, drawn once.
    const Pixmap background = XCreatePixmap(display, window, full_width, height, DefaultDepth(display, screen));
    XSetForeground(display, gc, text ? 0xf4f4f4 : 0x203040);
    XFillRectangle(display, background, gc, 0, 0, full_width, height);
    if (text) {
        std::mt19937 random(99);
        XSetForeground(display, gc, 0x2b2b36);
        XFillRectangle(display, background, gc, 0, 0, full_width / 6, height);
        XSetForeground(display, gc, 0x202028);
        for (int y = 8; y + 14 < height; y += 18) {
            for (int x = full_width / 6 + 8; x + 8 < full_width; x += 9) {
                if (random() % 4 == 0) continue;
                for (int stroke = 0; stroke < 3; ++stroke) {
                    XFillRectangle(display, background, gc, x + int(random() % 5), y + int(random() % 10), 2,
                                   2 + unsigned(random() % 4));
                }
            }
        }
    }

    int width = full_width;
    for (unsigned frame = 0;; ++frame) {
        if (g_resize.exchange(false)) {
            width = width == full_width ? full_width - 16 : full_width;
            set_fixed_size(display, window, width, height);
            XResizeWindow(display, window, width, height);
        }
        XCopyArea(display, background, window, gc, 0, 0, width, height, 0, 0);
        XSetForeground(display, gc, 0xf0c020 ^ (frame * 0x010203 & 0x3f3f3f));
        const int x = static_cast<int>((frame * 7) % static_cast<unsigned>(width > 80 ? width - 80 : 1));
        XFillRectangle(display, window, gc, x, height / 3, 80, height / 3);
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
}
