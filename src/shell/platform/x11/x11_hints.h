#pragma once
// Window-manager hints the toolkit does not set for us on X11.
class QWidget;

namespace shell::qt {

// Keeps the window out of the taskbar (_NET_WM_STATE_SKIP_TASKBAR). No-op off X11.
void set_skip_taskbar(QWidget* window);

// Makes an empty title stay empty: the toolkit writes the application name into _NET_WM_NAME in
// its place. No-op off X11.
void clear_window_name(QWidget* window);

}  // namespace shell::qt
