/*
 * Tests the way from a source id to encoded samples: parsing the id, the handler that paces and
 * packs captured frames into a queue, and the capture start that joins them to an encoder loop.
 * The handler tests feed frames by hand and read the queue directly, with real sleeps of 35 ms to
 * get past the pacing interval. The capture tests use a fake platform and a recording track, so
 * they need neither a screen nor a peer connection.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "screen_share/feed/capture_feed.h"
#include "screen_share/feed/share_source_id.h"
#include "screen_share/tests/fake_capture.h"
#include "screen_share/tests/test_support.h"

namespace screen_share {
namespace {

using namespace testing;
using capture::SourceKind;
using namespace std::chrono_literals;

// The error texts are part of what is checked, and they reveal the order of the checks: "tab:abc"
// has both a bad kind and a bad number and must report the number. A leading plus is accepted, a
// minus is not. The largest handle is 2^64 - 1 = 18446744073709551615; one more is too large.
TEST(ShareSourceId, ChecksColonThenNumberThenKind) {
    struct Case {
        const char* id;
        std::variant<ShareSource, std::string> expected;
    };
    const Case cases[] = {
        {"5", std::string("bad_source_id")},
        {"", std::string("bad_source_id")},
        {"tab:5", std::string("bad_kind")},
        {"window:abc", std::string("invalid digit found in string")},
        {"tab:abc", std::string("invalid digit found in string")},  // number before kind
        {"screen:", std::string("cannot parse integer from empty string")},
        {"window:-3", std::string("invalid digit found in string")},
        {"window:18446744073709551616", std::string("number too large to fit in target type")},
        {"screen:+42", ShareSource{SourceKind::monitor, 42}},
        {"monitor:7", ShareSource{SourceKind::monitor, 7}},
        {"window:18446744073709551615", ShareSource{SourceKind::window, 18446744073709551615ull}},
        {"window:12:3", std::string("invalid digit found in string")},  // split at the first colon
    };
    for (const Case& c : cases) {
        const auto got = parse_share_source_id(c.id);
        // A fatal check, so that the lines below read error() or value() only when the result
        // really holds that side.
        ASSERT_EQ(got.ok(), std::holds_alternative<ShareSource>(c.expected)) << c.id;
        if (const auto* e = std::get_if<std::string>(&c.expected)) EXPECT_EQ(got.error(), *e) << c.id;
        else {
            EXPECT_EQ(got.value().kind, std::get<ShareSource>(c.expected).kind) << c.id;
            EXPECT_EQ(got.value().handle, std::get<ShareSource>(c.expected).handle) << c.id;
        }
    }
}

// The handler is given the queue's sender, so resetting the handler closes the queue. The members
// initialise in declaration order, and the handler's initialiser uses the queue and the flag, so
// it must stay last.
struct HandlerRig {
    std::pair<FrameQueue::Sender, FrameQueue::Receiver> queue = FrameQueue::create();
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    capture::FrameCallback handler =
        share_frame_handler(std::make_shared<FrameQueue::Sender>(std::move(queue.first)), running);

    // The pitch is in bytes: 4 RGBA pixels take 16, so a pitch of 16 means no padding. The pixels
    // live only until this returns, so a queued frame must have its own copy. The result is the
    // handler's wish to go on capturing.
    bool deliver(std::uint32_t w, std::uint32_t h, std::size_t pitch, std::uint8_t fill) {
        std::vector<std::uint8_t> pixels(pitch * h, fill);
        return handler(capture::MappedFrame{pixels.data(), w, h, pitch});
    }
};

TEST(ShareFrameHandler, PacesDropsWhenFullAndStopsWhenCleared) {
    HandlerRig rig;
    EXPECT_TRUE(rig.deliver(4, 2, 16, 1));
    EXPECT_TRUE(rig.deliver(4, 2, 16, 2));  // too early: ignored
    auto first = rig.queue.second.receive();
    ASSERT_TRUE(first);
    // 2 rows of 16 bytes make 32, all from the first delivery.
    EXPECT_EQ(first->rgba, std::vector<std::uint8_t>(32, 1));

    std::this_thread::sleep_for(35ms);
    EXPECT_TRUE(rig.deliver(4, 2, 16, 3));  // queued
    std::this_thread::sleep_for(35ms);
    EXPECT_TRUE(rig.deliver(4, 2, 16, 4));  // slot still full: this newest frame is dropped
    auto second = rig.queue.second.receive();
    ASSERT_TRUE(second);
    // A full slot keeps the frame it has: fill 3 was waiting when 4 arrived, and 3 comes out.
    EXPECT_EQ(second->rgba[0], 3);

    rig.running->store(false);
    EXPECT_FALSE(rig.deliver(4, 2, 16, 5)) << "asks the capture to stop";
}

TEST(ShareFrameHandler, PacksIntoMemoryTheEncoderGaveBack) {
    HandlerRig rig;
    auto& receiver = rig.queue.second;
    EXPECT_TRUE(rig.deliver(4, 2, 16, 1));
    auto first = receiver.receive();
    // Kept just to compare addresses; the buffer itself goes back to the queue on the next line.
    const std::uint8_t* given_back = first->rgba.data();
    receiver.give_back(std::move(first->rgba));

    std::this_thread::sleep_for(35ms);
    EXPECT_TRUE(rig.deliver(4, 2, 16, 2));
    auto second = receiver.receive();
    // The same address shows that the returned buffer was used again rather than a new one
    // allocated. Both frames need 32 bytes, so it fits without growing, and the next check shows
    // the old pixels were overwritten.
    EXPECT_EQ(second->rgba.data(), given_back);
    EXPECT_EQ(second->rgba, std::vector<std::uint8_t>(32, 2));
}

// Frame 1 is taken at about 0 ms, frame 2 is refused at 35 ms because the slot is full, and frame
// 3 follows at once. Had the refused frame restarted the pacing interval, frame 3 would count as
// too early and be lost.
TEST(ShareFrameHandler, AFrameLeftWhileTheEncoderIsBusyDoesNotCountForPacing) {
    HandlerRig rig;
    auto& receiver = rig.queue.second;
    EXPECT_TRUE(rig.deliver(4, 2, 16, 1));  // queued
    std::this_thread::sleep_for(35ms);
    EXPECT_TRUE(rig.deliver(4, 2, 16, 2));  // the slot is still full: left
    EXPECT_EQ(receiver.receive()->rgba[0], 1);
    EXPECT_TRUE(rig.deliver(4, 2, 16, 3));  // 35 ms after the last frame taken: goes at once
    // With the sender gone, receive() still hands over a queued frame but returns empty if there
    // is none, so a regression fails the assertion below instead of hanging the test.
    rig.handler = nullptr;                  // closes the queue: a frame not sent is not waited for
    auto third = receiver.receive();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->rgba[0], 3);
}

TEST(ShareFrameHandler, RemovesRowPaddingAndNarrowsWideSources) {
    HandlerRig rig;
    // Each 24-byte row holds 16 bytes of pixels and 8 of padding, and its first byte is the row
    // number. Packed, the rows start at bytes 0, 16 and 32 and the frame is 3 * 16 = 48 bytes, so
    // any padding left in would shift the markers.
    std::vector<std::uint8_t> padded(3 * 24, 0xAB);
    for (int row = 0; row < 3; ++row) padded[row * 24] = static_cast<std::uint8_t>(row);
    rig.handler(capture::MappedFrame{padded.data(), 4, 3, 24});
    auto small = rig.queue.second.receive();
    ASSERT_TRUE(small);
    ASSERT_EQ(small->rgba.size(), 48u);
    EXPECT_EQ(small->rgba[16], 1);
    EXPECT_EQ(small->rgba[32], 2);

    std::this_thread::sleep_for(35ms);
    // Narrowing 3840 to 2560 is a factor of 2/3, which takes 2160 to 1440. The source has one
    // uniform value, so blending neighbouring pixels must give 120 again and any index will do for
    // the check.
    rig.deliver(3840, 2160, 3840 * 4, 120);
    auto scaled = rig.queue.second.receive();
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width, 2560u);
    EXPECT_EQ(scaled->height, 1440u);
    EXPECT_EQ(scaled->rgba.size(), 2560u * 1440 * 4);
    EXPECT_EQ(scaled->rgba[12345], 120);

    std::this_thread::sleep_for(35ms);
    rig.deliver(2560, 100, 2560 * 4, 9);
    auto exact = rig.queue.second.receive();
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->width, 2560u) << "exactly 2560 wide is not scaled";
    EXPECT_EQ(exact->height, 100u);
}

// Leaves the peer connection null, since these tests write samples to the track alone. The running
// flag and the capture control come from the struct's own initialisers.
ShareSession session_with(std::shared_ptr<RecordingTrack> track) {
    ShareSession session;
    session.video_track = std::move(track);
    return session;
}

// Covers failures before and after the platform is asked. In both cases the encoder future must
// still become ready with zero samples and no stop control may remain, so a caller can clean up
// the same way whichever step failed.
TEST(StartCapture, FailuresLeaveNothingRunning) {
    FakeCapturePlatform platform;
    for (const auto& [id, error] : {std::pair{"nocolon", "bad_source_id"}, {"tab:5", "bad_kind"},
                                    {"window:abc", "invalid digit found in string"},
                                    {"window:404", "start(window):no such source"},
                                    {"screen:404", "start(monitor):no such source"}}) {
        ShareSession session = session_with(std::make_shared<RecordingTrack>());
        EXPECT_EQ(failure(start_capture(session, id, platform)), std::optional<std::string>(error));
        // The bounded wait comes before get(), which would block forever if the loop never ended.
        ASSERT_EQ(session.encoder_done.wait_for(2s), std::future_status::ready) << id;
        EXPECT_EQ(session.encoder_done.get(), 0u);
        std::lock_guard lock(session.capture_control->mutex);
        EXPECT_FALSE(session.capture_control->stop);
    }
    // Of the five ids, only the two with handle 404 parse, so the platform sees two start
    // requests.
    EXPECT_EQ(platform.starts().size(), 2u) << "ids that do not parse never reach the capture";
    EXPECT_EQ(platform.live_sessions(), 0);
}

TEST(StartCapture, EncodesUntilStoppedThenTheLoopEnds) {
    FakeCapturePlatform platform(FakeSource{64, 48, 64 * 4 + 32, 5ms});
    auto track = std::make_shared<RecordingTrack>();
    ShareSession session = session_with(track);
    // Set up before the capture starts and read after the encoder loop has ended, so that the
    // loop's closing line falls within the captured text.
    LogCapture log;
    ASSERT_EQ(failure(start_capture(session, "screen:+42", platform)), std::nullopt);
    ASSERT_EQ(platform.starts().size(), 1u);
    EXPECT_EQ(platform.starts()[0].kind, SourceKind::monitor);
    EXPECT_EQ(platform.starts()[0].handle, 42u);
    while (track->samples().size() < 3) std::this_thread::sleep_for(5ms);

    stop_session(session);
    // Can be checked at once because stop_session() waits for the capture. The encoder loop ends
    // separately, hence the wait on its future before the samples are counted.
    EXPECT_EQ(platform.live_sessions(), 0);
    ASSERT_EQ(session.encoder_done.wait_for(2s), std::future_status::ready);
    const auto written = session.encoder_done.get();
    const std::string text = log.finish();
    // The loop has ended, so the track can gain no more samples and the two counts must agree
    // exactly.
    EXPECT_EQ(written, track->samples().size());
    EXPECT_EQ(count(text, "[screen_share] encoder loop ended after " + std::to_string(written) + " samples"), 1u);
}

}  // namespace
}  // namespace screen_share
