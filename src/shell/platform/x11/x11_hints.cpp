#include "shell/platform/x11/x11_hints.h"

#include <QGuiApplication>
#include <QWidget>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace shell::qt {

namespace {

Display* x11_display() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

}  // namespace

void set_skip_taskbar(QWidget* window) {
    Display* display = x11_display();
    if (!display || !window) return;
    const Window xid = static_cast<Window>(window->winId());
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom skip_taskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);

    // Without a window manager the property is the only record; keep the atoms already there.
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(display, xid, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        const auto* existing = reinterpret_cast<const Atom*>(data);
        atoms.assign(existing, existing + count);
        XFree(data);
    }
    bool present = false;
    for (Atom a : atoms) present = present || a == skip_taskbar;
    if (!present) {
        atoms.push_back(skip_taskbar);
        XChangeProperty(display, xid, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    }

    // With a window manager, ask it too (add = 1).
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;
    event.xclient.data.l[1] = static_cast<long>(skip_taskbar);
    event.xclient.data.l[3] = 1;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

void clear_window_name(QWidget* window) {
    Display* display = x11_display();
    if (!display || !window) return;
    const Window xid = static_cast<Window>(window->winId());
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, xid, net_wm_name, utf8, 8, PropModeReplace, nullptr, 0);
    XFlush(display);
}

}  // namespace shell::qt
