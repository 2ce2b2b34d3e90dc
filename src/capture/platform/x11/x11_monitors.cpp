// Monitors through XRandR 1.5 monitor objects; this also covers monitors made with
// `xrandr --setmonitor`, which have no output of their own.
#include <string>

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include "base/handle.h"
#include "capture/platform/x11/x11_platform.h"

namespace capture::x11 {

namespace {

using MonitorList = handle::Owned<XRRMonitorInfo, XRRFreeMonitors>;
using OutputInfo = handle::Owned<XRROutputInfo, XRRFreeOutputInfo>;
using ScreenResources = handle::Owned<XRRScreenResources, XRRFreeScreenResources>;

// The display product name (descriptor tag 0xFC) of an EDID block, or "".
std::string edid_product_name(const unsigned char* edid, unsigned long size) {
    // The EDID base block is 128 bytes long, so shorter data cannot hold all its descriptors.
    if (size < 128) return {};
    // The 18-byte descriptors start at 54, 72, 90 and 108; the last one ends at 126, where the
    // loop stops.
    for (int offset = 54; offset + 18 <= 126; offset += 18) {
        const unsigned char* d = edid + offset;
        // A timing descriptor has its nonzero pixel clock in the first two bytes; only when both
        // are 0 does byte 3 hold a tag.
        if (d[0] != 0 || d[1] != 0 || d[3] != 0xFC) continue;
        // The text field is 13 bytes, ended by a newline and padded with spaces when shorter, so
        // "ABC 27" comes back without its padding.
        std::string name(reinterpret_cast<const char*>(d + 5), 13);
        if (auto end = name.find('\n'); end != std::string::npos) name.resize(end);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        return name;
    }
    return {};
}

std::string output_edid_name(Display* display, RROutput output) {
    // True looks up an existing atom only; None means that nobody has named it yet, so no output
    // can have the property.
    const Atom edid_atom = XInternAtom(display, "EDID", True);
    if (edid_atom == None) return {};
    unsigned char* data = nullptr;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    if (XRRGetOutputProperty(display, output, edid_atom, 0, 256, False, False, AnyPropertyType, &type, &format,
                             &items, &after, &data) != Success) {
        return {};
    }
    handle::Owned<unsigned char, XFree> owned(data);
    // An absent property is also reported as Success, but with format 0, and ends here.
    if (format != 8) return {};
    return edid_product_name(data, items);
}

std::string output_name(Display* display, XRRScreenResources* resources, RROutput output) {
    if (!resources) return {};
    OutputInfo info(XRRGetOutputInfo(display, resources, output));
    return info ? std::string(info->name, static_cast<std::size_t>(info->nameLen)) : std::string();
}

std::string atom_name(Display* display, Atom atom) {
    handle::Owned<char, XFree> name(XGetAtomName(display, atom));
    return name ? std::string(name.get()) : std::string();
}

}  // namespace

std::vector<MonitorInfo> list_monitors(Connection& connection) {
    std::vector<MonitorInfo> result;
    Display* display = connection.display();
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) return result;
    int count = 0;
    MonitorList monitors(XRRGetMonitors(display, connection.root(), True, &count));
    if (!monitors) return result;
    // Takes the configuration the server already holds instead of making it probe the outputs
    // again. A null result only costs the output names.
    ScreenResources resources(XRRGetScreenResourcesCurrent(display, connection.root()));
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors.get()[i];
        MonitorInfo info;
        info.handle = m.name;
        // Friendly name: the EDID product name, else the output's name, else the monitor's own name.
        for (int o = 0; o < m.noutput && info.name.empty(); ++o) info.name = output_edid_name(display, m.outputs[o]);
        // Only the first output is asked here; a monitor without outputs goes straight to its atom
        // name.
        if (info.name.empty() && m.noutput > 0) info.name = output_name(display, resources.get(), m.outputs[0]);
        if (info.name.empty()) info.name = atom_name(display, m.name);
        info.x = m.x;
        info.y = m.y;
        // A negative size becomes 0; cast directly, -1 would turn into 4294967295.
        info.width = m.width > 0 ? static_cast<std::uint32_t>(m.width) : 0;
        info.height = m.height > 0 ? static_cast<std::uint32_t>(m.height) : 0;
        info.primary = m.primary != 0;
        result.push_back(std::move(info));
    }
    // Drops errors of the requests above, such as one for an output that vanished, so that they
    // are not taken for errors of a later request.
    connection.take_error();
    return result;
}

}  // namespace capture::x11
