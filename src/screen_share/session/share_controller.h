#pragma once
// The active share slot and the four operations the host commands run on it.
#include <memory>
#include <mutex>
#include <string>

#include "capture/capture_platform.h"
#include "screen_share/session/share_session.h"

namespace screen_share {

class ShareController {
public:
    ShareController(webrtc::Configuration configuration, capture::CapturePlatform& platform)
        : configuration_(std::move(configuration)), platform_(platform) {}
    // Stops a session still in the slot and waits (briefly) for its encoder loop.
    ~ShareController();
    ShareController(const ShareController&) = delete;
    ShareController& operator=(const ShareController&) = delete;

    // The offer's description text, or "create_session: ...", "start_capture: ...",
    // "create_offer: ...", "no_local_desc".
    base::Result<std::string> start(const std::string& source_id);
    // "No active session", "Invalid SDP: ...", "Failed to set remote desc: ...".
    base::Result<> answer(const std::string& answer_text);
    // "No active session", "Invalid candidate: ...", "Failed to add ICE: ...".
    base::Result<> ice(const std::string& candidate_text);
    void stop();

    // The session in the slot (tests and diagnostics).
    std::shared_ptr<ShareSession> active();

private:
    std::shared_ptr<ShareSession> take();

    const webrtc::Configuration configuration_;
    capture::CapturePlatform& platform_;
    // The active share slot. Answer and ICE hold it while the stack works; a start holds it only to
    // swap sessions. Sessions are stopped after the lock is released, so the capture control's lock
    // is never taken inside it.
    std::mutex slot_mutex_;
    std::shared_ptr<ShareSession> slot_;  // guarded by slot_mutex_
};

}  // namespace screen_share
