// Top-level client windows: the window manager's client list when one runs, else the root's
// children. Owning processes come from the X-Resource extension, which knows every local client
// (many programs never set _NET_WM_PID).
#include <algorithm>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include "base/handle.h"
#include "capture/platform/x11/x11_platform.h"

namespace capture::x11 {

namespace {

struct Atoms {
    // False creates atoms that do not exist yet. None would not do: it has the same value as
    // AnyPropertyType, so passing it as a type would switch off the type check in read_property().
    explicit Atoms(Display* d)
        : client_list_stacking(XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False)),
          net_wm_name(XInternAtom(d, "_NET_WM_NAME", False)),
          utf8_string(XInternAtom(d, "UTF8_STRING", False)),
          net_wm_pid(XInternAtom(d, "_NET_WM_PID", False)),
          wm_state(XInternAtom(d, "WM_STATE", False)),
          net_wm_state(XInternAtom(d, "_NET_WM_STATE", False)),
          net_wm_state_hidden(XInternAtom(d, "_NET_WM_STATE_HIDDEN", False)),
          net_wm_window_type(XInternAtom(d, "_NET_WM_WINDOW_TYPE", False)),
          net_frame_extents(XInternAtom(d, "_NET_FRAME_EXTENTS", False)) {
        // Window types that make a window count as a tool window; is_tool_type() looks for a match
        // in this list.
        for (const char* name : {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR",
                                 "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_DOCK",
                                 "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                                 "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION"}) {
            tool_types.push_back(XInternAtom(d, name, False));
        }
    }
    Atom client_list_stacking, net_wm_name, utf8_string, net_wm_pid, wm_state, net_wm_state, net_wm_state_hidden,
        net_wm_window_type, net_frame_extents;
    std::vector<Atom> tool_types;
};

// Reads a whole property of the given format; empty when absent.
template <typename T>
std::vector<T> read_property(Display* display, Window window, Atom property, Atom type, int format) {
    // T has to be the type Xlib uses on the client side: char for format 8, long for format 32,
    // even where long has 64 bits.
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so 1 << 20 asks for up to 4 MiB.
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &actual_type, &actual_format, &items,
                           &after, &data) != Success) {
        return {};
    }
    handle::Owned<unsigned char, XFree> owned(data);
    // Success alone is not enough: an absent property reports type None and format 0, and one of
    // another type reports its real type without any data.
    if (!data || actual_format != format || (type != AnyPropertyType && actual_type != type)) return {};
    // Xlib hands 32-bit properties over as arrays of long.
    const T* values = reinterpret_cast<const T*>(data);
    // Copies the values out before owned frees Xlib's buffer.
    return std::vector<T>(values, values + items);
}

// Prefers the UTF-8 title and falls back to the older WM_NAME, converted from whatever encoding it
// has. Empty when neither can be read.
std::string window_title(Display* display, Window window, const Atoms& atoms) {
    auto utf8 = read_property<char>(display, window, atoms.net_wm_name, atoms.utf8_string, 8);
    if (!utf8.empty()) return std::string(utf8.begin(), utf8.end());
    XTextProperty property{};
    if (!XGetWMName(display, window, &property) || !property.value) return {};
    handle::Owned<unsigned char, XFree> owned(property.value);
    char** list = nullptr;
    int count = 0;
    std::string title;
    // A positive result counts characters that could not be converted, and failures are negative,
    // so this also accepts a title with a few replaced characters.
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && list) {
        if (count > 0 && list[0]) title = list[0];
        XFreeStringList(list);
    }
    return title;
}

// Asks the server first and the window's own _NET_WM_PID property only when that gives nothing; 0
// means unknown.
std::uint32_t window_pid(Display* display, Window window, const Atoms& atoms) {
    // Any resource of a client identifies it here, so the window's id is enough to ask for its
    // process.
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    std::uint32_t pid = 0;
    if (XResQueryClientIds(display, 1, &spec, &count, &ids) == Success && ids) {
        for (long i = 0; i < count && pid == 0; ++i) {
            const pid_t value = XResGetClientPid(&ids[i]);
            // An entry without a usable process id yields a value that is not positive, and the
            // loop goes on to the next one.
            if (value > 0) pid = static_cast<std::uint32_t>(value);
        }
        XResClientIdsDestroy(count, ids);
    }
    if (pid == 0) {
        auto values = read_property<long>(display, window, atoms.net_wm_pid, XA_CARDINAL, 32);
        if (!values.empty() && values[0] > 0) pid = static_cast<std::uint32_t>(values[0]);
    }
    return pid;
}

// Either sign is enough: the WM_STATE property says iconic, or _NET_WM_STATE contains the hidden
// state.
bool is_iconic(Display* display, Window window, const Atoms& atoms) {
    // This property's type has the same name as the property, so the atom is passed twice. Its
    // first value is the state.
    auto state = read_property<long>(display, window, atoms.wm_state, atoms.wm_state, 32);
    if (!state.empty() && state[0] == IconicState) return true;
    auto net_state = read_property<long>(display, window, atoms.net_wm_state, XA_ATOM, 32);
    return std::find(net_state.begin(), net_state.end(), static_cast<long>(atoms.net_wm_state_hidden)) !=
           net_state.end();
}

// A window may list several types; one match is enough, and a window without the property is not a
// tool window.
bool is_tool_type(Display* display, Window window, const Atoms& atoms) {
    auto types = read_property<long>(display, window, atoms.net_wm_window_type, XA_ATOM, 32);
    return std::any_of(types.begin(), types.end(), [&](long type) {
        return std::find(atoms.tool_types.begin(), atoms.tool_types.end(), static_cast<Atom>(type)) !=
               atoms.tool_types.end();
    });
}

// Bottom-to-top list of the top-level client windows.
std::vector<Window> client_windows(Display* display, Window root, const Atoms& atoms) {
    // Both sources run from bottom to top, so the caller can reverse either. The root's children
    // are used only when the list is absent or empty.
    auto managed = read_property<long>(display, root, atoms.client_list_stacking, XA_WINDOW, 32);
    if (!managed.empty()) return std::vector<Window>(managed.begin(), managed.end());
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return {};
    handle::Owned<Window, XFree> owned(children);
    return children ? std::vector<Window>(children, children + count) : std::vector<Window>();
}

}  // namespace

std::vector<WindowInfo> list_windows(Connection& connection) {
    Display* display = connection.display();
    const Atoms atoms(display);
    std::vector<WindowInfo> result;
    auto stack = client_windows(display, connection.root(), atoms);
    // Walks the stack backwards so that the topmost window comes first in the result.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const Window window = *it;
        XWindowAttributes attributes{};
        // A window may vanish while we look at it; its errors are swallowed and it is skipped.
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.c_class == InputOnly) {
            // Clears the error of a failed request before the next window. InputOnly windows end
            // here too, as they have no pixels to show.
            connection.take_error();
            continue;
        }
        WindowInfo info;
        info.handle = window;
        info.minimized = is_iconic(display, window, atoms);
        // Minimized windows are usually unmapped, so the map state alone would report them as not
        // visible.
        info.visible = attributes.map_state == IsViewable || info.minimized;
        info.pid = window_pid(display, window, atoms);
        info.title = window_title(display, window, atoms);
        info.tool_window = attributes.override_redirect || is_tool_type(display, window, atoms);
        Window child = 0;
        // The position in attributes is relative to the parent, which is often the window
        // manager's frame, so the window's origin is translated to the root instead.
        XTranslateCoordinates(display, window, connection.root(), 0, 0, &info.x, &info.y, &child);
        // The outer size: the window manager's frame (left, right, top, bottom) around the window.
        auto frame = read_property<long>(display, window, atoms.net_frame_extents, XA_CARDINAL, 32);
        // A missing property counts as no frame, and the four indexes below are valid whatever
        // length was read.
        frame.resize(4, 0);
        // A width of 800 with border 1 and frame sides of 4 gives 800 + 2 + 4 + 4 = 810. The 2L
        // makes the sum a long.
        const long outer_width = attributes.width + 2L * attributes.border_width + frame[0] + frame[1];
        const long outer_height = attributes.height + 2L * attributes.border_width + frame[2] + frame[3];
        // The extents come from a property and can hold odd values: a negative sum becomes 0, and
        // a huge one stops at the 32-bit limit.
        info.width = static_cast<std::uint32_t>(std::clamp(outer_width, 0L, 0xFFFFFFFFL));
        info.height = static_cast<std::uint32_t>(std::clamp(outer_height, 0L, 0xFFFFFFFFL));
        // The requests above waited for their replies, so an error from them is known by now. The
        // whole entry is dropped rather than listed half filled.
        if (connection.take_error() != 0) continue;
        result.push_back(std::move(info));
    }
    return result;
}

}  // namespace capture::x11
