#pragma once
// Owners for the GStreamer and GLib handles the WebRTC senders keep.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "base/handle.h"
#include "base/result.h"

namespace rtc::gst {

template <typename T>
using ObjectPtr = handle::Owned<T, gst_object_unref>;
using CapsPtr = handle::Owned<GstCaps, gst_caps_unref>;
using PromisePtr = handle::Owned<GstPromise, gst_promise_unref>;
using DescriptionPtr = handle::Owned<GstWebRTCSessionDescription, gst_webrtc_session_description_free>;
using SdpPtr = handle::Owned<GstSDPMessage, gst_sdp_message_free>;
using GCharPtr = handle::Owned<gchar, g_free>;
using ErrorPtr = handle::Owned<GError, g_error_free>;

// Initialises GStreamer once per process; the reason when it cannot.
base::Result<> ensure_initialised();
// A new element of the factory, owned (floating reference sunk); null when the factory is missing.
ObjectPtr<GstElement> make_element(const char* factory);
// The text of a GLib error, or `fallback` when it has none.
std::string error_text(GError* error, const char* fallback);

}  // namespace rtc::gst
