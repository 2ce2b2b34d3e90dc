#pragma once
#include <chrono>

namespace rtc {

// Pays, on a thread of its own and `delay` after the call, the one-time costs of the first
// connection in this process: GStreamer's registry and, above all, the DTLS certificate that
// webrtcbin generates for its first offer (half a second or more here) and then reuses. A share
// started later begins without them. Not at a low priority: a first offer made meanwhile waits for
// this very certificate. Detached; it ends when the throwaway offer is done.
void warm_up_in_background(std::chrono::milliseconds delay);

}  // namespace rtc
