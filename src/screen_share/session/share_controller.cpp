/*
 * Runs one screen share at a time out of a slot guarded by a mutex. A start empties the slot,
 * builds a session, starts its capture, makes an offer and waits a bounded time for ICE
 * candidates; the session enters the slot after all of that has worked. Until then an answer or a
 * candidate is refused with "No active session". Teardown first takes the session out of the slot
 * and then stops it with the lock released.
 */
#include "screen_share/session/share_controller.h"

#include <chrono>
#include <future>
#include <optional>

#include "screen_share/feed/capture_feed.h"
#include "screen_share/log.h"

namespace screen_share {
namespace {

// 1 s plus 500,000,000 ns is 1.5 s, the figure the timeout log line in start() spells out; change
// both together.
constexpr std::chrono::nanoseconds kGatheringWait = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

// Fires once, on the first completion of ICE gathering.
struct GatheringSignal {
    std::mutex mutex;
    // Emptied by the first completion, because a second set_value on the same promise would throw.
    std::optional<std::promise<void>> sender;  // guarded by mutex
};

void stop_and_release(std::shared_ptr<ShareSession>& session) {
    if (!session) return;
    stop_session(*session);
    session.reset();  // the last owner: the connection and its threads go here
    // Comes after the reset, since the trim can return only memory that the session's destruction
    // has already freed.
    release_freed_memory();
}

}  // namespace

ShareController::~ShareController() {
    if (auto session = take()) {
        stop_session(*session);
        // A default-constructed shared_future has no state to wait on, hence the valid() check.
        // The result of the wait is ignored, so a loop that is still busy delays destruction by 2
        // s at most.
        if (session->encoder_done.valid()) session->encoder_done.wait_for(std::chrono::seconds(2));
    }
}

std::shared_ptr<ShareSession> ShareController::take() {
    std::lock_guard lock(slot_mutex_);
    // Reading and clearing under one lock means that of two concurrent callers only one receives
    // the session and stops it.
    return std::exchange(slot_, nullptr);
}

std::shared_ptr<ShareSession> ShareController::active() {
    std::lock_guard lock(slot_mutex_);
    return slot_;
}

base::Result<std::string> ShareController::start(const std::string& source_id) {
    // The old share ends before the new one is built, and it is not restored: if a later step
    // fails, the slot stays empty unless another start fills it.
    auto previous = take();
    stop_and_release(previous);

    auto created = create_session(configuration_);
    if (!created) return base::fail("create_session: " + created.error());
    auto session = std::move(created.value());

    if (auto started = start_capture(*session, source_id, platform_); !started) {
        stop_session(*session);  // nothing runs; the encoder loop saw its queue close
        return base::fail("start_capture: " + started.error());
    }

    auto signal = std::make_shared<GatheringSignal>();
    std::future<void> gathered = signal->sender.emplace().get_future();
    // Registered before create_offer(), which sets the local description and so lets gathering
    // begin; a completion before registration could be missed. The callback shares ownership of
    // the signal because it may fire after start() has timed out and returned.
    session->peer_connection->on_ice_gathering_state_change([signal](webrtc::GatheringState state) {
        if (state != webrtc::GatheringState::complete) return;
        std::optional<std::promise<void>> sender;
        {
            std::lock_guard lock(signal->mutex);
            sender.swap(signal->sender);
        }
        if (sender) sender->set_value();
    });

    auto offer = create_offer(*session);
    if (!offer) {
        // The capture is already running and the session is not in the slot yet, so stop() could
        // not reach it; each failure from here on must stop it itself.
        stop_session(*session);
        return base::fail("create_offer: " + offer.error());
    }
    if (gathered.wait_for(kGatheringWait) != std::future_status::ready) {
        ZLOG(info, kLog) << "ICE gathering not complete after 1.5 s; offering the candidates so far";
    }

    // Read again instead of using the text from create_offer(), which was written before gathering
    // and lacks the candidates found since.
    auto local = session->peer_connection->local_description();
    if (!local) {
        stop_session(*session);
        return base::fail("no_local_desc");
    }
    std::string text = description_text(*local);

    std::shared_ptr<ShareSession> replaced;
    {
        std::lock_guard lock(slot_mutex_);
        // Two overlapping starts can both find the slot empty at the top. The one that finishes
        // last keeps the slot and stops the session the other stored.
        replaced = std::exchange(slot_, session);
    }
    stop_and_release(replaced);  // a start that ran alongside finished first
    return text;
}

base::Result<> ShareController::answer(const std::string& answer_text) {
    std::lock_guard lock(slot_mutex_);
    // Checked before parsing, so without a session even malformed text reports "No active
    // session".
    if (!slot_) return base::fail("No active session");
    auto description = parse_description_text(answer_text);
    if (!description) return base::fail("Invalid SDP: " + description.error());
    if (auto set = slot_->peer_connection->set_remote_description(description.value()); !set) {
        return base::fail("Failed to set remote desc: " + set.error());
    }
    return base::done();
}

base::Result<> ShareController::ice(const std::string& candidate_text) {
    std::lock_guard lock(slot_mutex_);
    if (!slot_) return base::fail("No active session");
    auto candidate = parse_candidate_text(candidate_text);
    if (!candidate) return base::fail("Invalid candidate: " + candidate.error());
    if (auto added = slot_->peer_connection->add_ice_candidate(candidate.value()); !added) {
        return base::fail("Failed to add ICE: " + added.error());
    }
    return base::done();
}

void ShareController::stop() {
    auto session = take();
    stop_and_release(session);
}

}  // namespace screen_share
