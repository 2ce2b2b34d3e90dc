/*
 * Exposes the share controller to the host as four bridge commands. Each handler passes its text
 * arguments to one shared controller and turns the result into an outcome, handing error texts on
 * unchanged. A start returns the offer text; the other commands return null on success. The
 * controller is built when the first command runs, not at registration.
 */
#include "screen_share/share_commands.h"

#include "capture/capture_platform.h"
#include "rtc/warm_up.h"
#include "screen_share/session/share_controller.h"

namespace screen_share {
namespace {

using bridge::ArgKind;
using bridge::Outcome;
using bridge::RunsOn;

webrtc::Configuration configuration_for(const ShareConfig& config) {
    // The fields are matched by position. The last three are all strings, so a changed order in
    // IceSettings would still compile and mix them up.
    return ice_configuration({config.stun_urls, config.turn_url, config.turn_username, config.turn_credential});
}

}  // namespace

void register_commands(bridge::Registry& registry, runtime::Runtime&, const ShareConfig& config) {
    // One slot per process, created on first use and kept for the process's life; a session still
    // active at exit is stopped.
    auto controller = [configuration = configuration_for(config)]() -> ShareController& {
        // Every handler holds its own copy of the lambda, but the copies share this static, whose
        // initialisation the language makes thread-safe. The configuration is captured by value,
        // so the caller's ShareConfig need not outlive registration; after the first use, the
        // configuration is fixed.
        static ShareController instance(configuration, capture::capture_platform());
        return instance;
    };

    registry.add({"native_screen_share_start", {{"sourceId", ArgKind::text}}, RunsOn::async,
                  [controller](const bridge::Args& args, const bridge::Caller&) {
                      // Can take a while: it stops a previous share and may wait 1.5 s for ICE
                      // gathering.
                      auto offer = controller().start(args.text("sourceId"));
                      if (!offer) return Outcome::error(offer.error());
                      return Outcome::value(offer.value());
                  }});
    registry.add({"native_screen_share_answer", {{"answerSdp", ArgKind::text}}, RunsOn::blocking,
                  [controller](const bridge::Args& args, const bridge::Caller&) {
                      if (auto done = controller().answer(args.text("answerSdp")); !done) return Outcome::error(done.error());
                      return Outcome::null();
                  }});
    registry.add({"native_screen_share_ice", {{"candidateJson", ArgKind::text}}, RunsOn::blocking,
                  [controller](const bridge::Args& args, const bridge::Caller&) {
                      if (auto done = controller().ice(args.text("candidateJson")); !done) return Outcome::error(done.error());
                      return Outcome::null();
                  }});
    registry.add({"native_screen_share_stop", {}, RunsOn::async, [controller](const bridge::Args&, const bridge::Caller&) {
                      // Has no failure to report; stopping with an empty slot does nothing and
                      // still yields null.
                      controller().stop();
                      return Outcome::null();
                  }});
}

void warm_up_in_background(std::chrono::milliseconds delay) { rtc::warm_up_in_background(delay); }

}  // namespace screen_share
