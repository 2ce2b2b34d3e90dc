#pragma once
// Owners for the GStreamer and GLib handles the sender layer keeps.
#include <string>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "base/handle.h"

namespace screen_share::gst {

template <typename T>
using ObjectPtr = handle::Owned<T, gst_object_unref>;
using CapsPtr = handle::Owned<GstCaps, gst_caps_unref>;
using PromisePtr = handle::Owned<GstPromise, gst_promise_unref>;
using DescriptionPtr = handle::Owned<GstWebRTCSessionDescription, gst_webrtc_session_description_free>;
using SdpPtr = handle::Owned<GstSDPMessage, gst_sdp_message_free>;
using GCharPtr = handle::Owned<gchar, g_free>;
using ErrorPtr = handle::Owned<GError, g_error_free>;

// Initialises GStreamer once per process; false (with the reason in `error`) when it cannot.
bool ensure_initialised(std::string& error);

}  // namespace screen_share::gst
