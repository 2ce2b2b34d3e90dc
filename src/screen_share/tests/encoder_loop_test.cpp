/*
 * Checks the encoder loop from outside: pictures go in through a FrameQueue, and the samples on a
 * RecordingTrack, the captured log and the loop's return value show what came of them. Tests whose
 * input is known up front use run(), which feeds a batch, closes the queue and joins the loop
 * before reading results. Tests that must act between pictures use SteppedLoop or start the thread
 * themselves. Sample indexes start at 0 but picture numbers at 1, so picture 30 is samples[29].
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "screen_share/encoder/encoder_loop.h"
#include "screen_share/encoder/h264_encoder.h"
#include "screen_share/tests/test_support.h"

namespace screen_share {
namespace {

using namespace testing;

// After picture 1 the forced numbers are the multiples of 30, so 31 and 61 must stay unforced.
TEST(KeyFrameRule, FirstThenEveryThirtieth) {
    for (const auto& [n, forced] : {std::pair{1u, true}, {2u, false}, {29u, false}, {30u, true}, {31u, false},
                                   {59u, false}, {60u, true}, {61u, false}, {90u, true}, {120u, true}}) {
        EXPECT_EQ(forced_key_frame(n), forced) << n;
    }
}

struct LoopRun {
    std::vector<RecordingTrack::Sample> samples;
    std::uint64_t returned = 0;
    std::string log;
};

// Runs one loop from start to end. `prepare` gets the track before the thread exists, so its
// settings hold from the first picture. Nothing here connects the track: a new RecordingTrack has
// to take samples at once.
LoopRun run(std::vector<CapturedFrame> frames, const std::function<void(RecordingTrack&)>& prepare = {}) {
    auto [sender, receiver] = FrameQueue::create();
    auto track = std::make_shared<RecordingTrack>();
    if (prepare) prepare(*track);
    auto running = std::make_shared<std::atomic<bool>>(true);
    LogCapture log;
    std::uint64_t returned = 0;
    // `mutable` lets the closure move its receiver on into the loop. The other locals are captured
    // by reference, which works because the join comes before they go away.
    std::thread loop([&, receiver = std::move(receiver)]() mutable {
        returned = run_encoder_loop(std::move(receiver), track, running);
    });
    send_all(sender, std::move(frames));
    sender.close();
    loop.join();
    return {track->samples(), returned, log.finish()};
}

TEST(EncoderLoop, KeyFramesFollowTheRuleAndRestartAfterResize) {
    std::vector<CapturedFrame> frames;
    // Picture 63, the first at the new size, is not a multiple of 30, so a key frame there has to
    // come from the re-init.
    for (std::uint32_t n = 0; n < 62; ++n) frames.push_back(moving_bar(64, 48, n));
    for (std::uint32_t n = 0; n < 3; ++n) frames.push_back(moving_bar(96, 64, n));
    const LoopRun r = run(std::move(frames));

    ASSERT_EQ(r.samples.size(), 65u);
    EXPECT_EQ(r.returned, 65u);
    for (std::size_t i = 0; i < 62; ++i) {
        const std::uint64_t number = i + 1;
        if (forced_key_frame(number)) {
            EXPECT_TRUE(is_idr(r.samples[i].data)) << number;
        }
    }
    EXPECT_FALSE(is_idr(r.samples[1].data)) << "picture 2 is not forced";
    EXPECT_FALSE(is_idr(r.samples[30].data)) << "picture 31 is not forced";
    EXPECT_FALSE(is_idr(r.samples[60].data)) << "picture 61 is not forced";
    EXPECT_TRUE(is_idr(r.samples[62].data)) << "first picture after the re-init";
    EXPECT_FALSE(is_idr(r.samples[63].data));
    EXPECT_FALSE(is_idr(r.samples[64].data));
    for (const auto& s : r.samples) EXPECT_EQ(s.duration, std::chrono::milliseconds(33));

    EXPECT_EQ(count(r.log, "[screen_share] encoder (re)init at 64x48 @ 8 Mbps, ScreenContentRealTime"), 1u);
    EXPECT_EQ(count(r.log, "[screen_share] encoder (re)init at 96x64 @ 8 Mbps, ScreenContentRealTime"), 1u);
    // Sample numbers run on across the resize: restarting at 1 would log a fourth line.
    EXPECT_EQ(count(r.log, "app_lib::screen_share: [screen_share] wrote sample #"), 3u);  // 1, 30, 60
    EXPECT_EQ(count(r.log, "[screen_share] wrote sample #60\n"), 1u);
    EXPECT_EQ(count(r.log, "[screen_share] encoder loop ended after 65 samples"), 1u);
}

TEST(EncoderLoop, SpsCarriesTheOfferedProfileLevel) {
    const LoopRun r = run({moving_bar(64, 48, 0)});
    ASSERT_EQ(r.samples.size(), 1u);
    const auto& s = r.samples[0].data;
    bool found = false;
    // Looks for the start code 0, 0, 1 and a NAL unit of type 7 (low five bits), the sequence
    // parameter set. Its next three bytes are profile, constraint flags and level, matching
    // profile-level-id 42e033 in the offer. The bound keeps s[i + 6] inside the sample, however
    // short.
    for (std::size_t i = 0; i + 6 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1f) == 7) {
            EXPECT_EQ(s[i + 4], 0x42);
            EXPECT_EQ(s[i + 5], 0xe0);
            EXPECT_EQ(s[i + 6], 0x33);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST(EncoderLoop, PictureLossRequestForcesTheNextPictureToBeKey) {
    std::vector<CapturedFrame> frames;
    // Picture 40 is not a multiple of 30 and 45 pictures stop short of 60, so the key frame at
    // index 39 comes from the request.
    for (std::uint32_t n = 0; n < 45; ++n) frames.push_back(moving_bar(64, 48, n));
    const LoopRun r = run(std::move(frames), [](RecordingTrack& t) { t.request_key_frame_after(39); });
    // The request is answered by picture 40, or by picture 39 again when that comes first.
    ASSERT_GE(r.samples.size(), 45u);
    ASSERT_LE(r.samples.size(), 46u);
    EXPECT_FALSE(is_idr(r.samples[38].data));
    EXPECT_TRUE(is_idr(r.samples[39].data)) << "the sample after the request";
    EXPECT_FALSE(is_idr(r.samples[40].data));
}

// The loop on its own thread, fed one frame at a time by the test.
class SteppedLoop {
public:
    // The track is disconnected before the thread starts, so no sample can slip out before a test
    // connects the viewer.
    explicit SteppedLoop(std::optional<capture::Size> first_size = std::nullopt) {
        auto [sender, receiver] = FrameQueue::create();
        sender_.emplace(std::move(sender));
        track_->set_connected(false);
        thread_ = std::thread([this, first_size, receiver = std::move(receiver)]() mutable {
            run_encoder_loop(std::move(receiver), track_, running_, first_size);
        });
    }
    // The thread uses members through `this`, and destroying a joinable std::thread ends the
    // program, so it is joined here even when a failed ASSERT leaves a test early.
    ~SteppedLoop() { finish(); }
    void send(CapturedFrame frame) { send_all(*sender_, {std::move(frame)}); }
    // Sends a frame and waits for the sample it makes.
    void send_and_wait(CapturedFrame frame) {
        // Counted before sending, because the sample may already exist when send() returns.
        const std::size_t before = track_->samples().size();
        send(std::move(frame));
        EXPECT_TRUE(wait_for_samples(before + 1));
    }
    // Polls in 1 ms steps for about two seconds or a little more. Extra samples also satisfy it,
    // so tests that need an exact number check the size afterwards.
    bool wait_for_samples(std::size_t n) {
        for (int tries = 0; tries < 2000 && track_->samples().size() < n; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return track_->samples().size() >= n;
    }
    RecordingTrack& track() { return *track_; }
    // Closes before joining, since the loop would otherwise keep waiting for frames. After an
    // explicit call the destructor runs this again: joinable() skips the second join, but close()
    // is called twice.
    void finish() {
        if (sender_) sender_->close();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::shared_ptr<RecordingTrack> track_ = std::make_shared<RecordingTrack>();
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
    std::optional<FrameQueue::Sender> sender_;
    std::thread thread_;
};

TEST(EncoderLoop, SendsNothingUntilAViewerIsConnectedThenStartsWithAKeyFrame) {
    LogCapture log;
    SteppedLoop loop;
    // These 20 pictures yield one sample once the viewer connects. Pictures 20 to 38 add 19, which
    // makes the 20 samples expected before the reconnect.
    for (std::uint32_t n = 0; n < 20; ++n) loop.send(moving_bar(64, 48, n));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(loop.track().samples().empty()) << "nothing for nobody";
    // The viewer gets the newest picture at once, though nothing new comes.
    loop.track().set_connected(true);
    EXPECT_TRUE(loop.wait_for_samples(1));
    for (std::uint32_t n = 20; n < 39; ++n) loop.send_and_wait(moving_bar(64, 48, n));
    // It reconnects: five frames meanwhile, then the newest again first.
    loop.track().set_connected(false);
    for (std::uint32_t n = 39; n < 44; ++n) loop.send(moving_bar(64, 48, n));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(loop.track().samples().size(), 20u);
    loop.track().set_connected(true);
    EXPECT_TRUE(loop.wait_for_samples(21));
    loop.send_and_wait(moving_bar(64, 48, 44));
    loop.finish();

    const auto samples = loop.track().samples();
    ASSERT_EQ(samples.size(), 22u);
    EXPECT_EQ(count(log.finish(), "[screen_share] encoder (re)init at"), 1u) << "created (and warmed up) once, before the viewer";
    EXPECT_TRUE(is_idr(samples[0].data)) << "the viewer's first picture";
    // The 30th captured picture (n = 29) lands at index 10. It is no key frame, so pictures
    // dropped while nobody watched do not count towards the rule of thirty.
    for (std::size_t i = 1; i < 20; ++i) EXPECT_FALSE(is_idr(samples[i].data)) << i;
    EXPECT_TRUE(is_idr(samples[20].data)) << "first picture after reconnecting";
    EXPECT_FALSE(is_idr(samples[21].data));
}

TEST(EncoderLoop, AStillSourceReachesTheViewerAndAnswersItsKeyFrameRequests) {
    SteppedLoop loop;
    loop.send(moving_bar(64, 48, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set while still disconnected, so the request is in place before sample 1 can be written.
    loop.track().request_key_frame_after(1);
    loop.track().set_connected(true);
    // The one picture there is, then again as the key frame asked for: nothing new came.
    EXPECT_TRUE(loop.wait_for_samples(2));
    loop.finish();
    const auto samples = loop.track().samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_TRUE(is_idr(samples[0].data));
    EXPECT_TRUE(is_idr(samples[1].data));
}

TEST(EncoderLoop, AnEncoderReadiedForTheAnnouncedSizeServesItsPictures) {
    struct Case {
        capture::Size announced;
        std::size_t inits;
    };
    // As announced: one encoder, made before the first picture. Another size came: made again.
    for (const auto& [announced, inits] : {Case{{64, 48}, 1}, Case{{65, 49}, 1}, Case{{96, 64}, 2}}) {
        LogCapture log;
        SteppedLoop loop(announced);
        // Takes over only whether the announced size is odd: 65x49 gives 65x49 pictures, cropped
        // to 64x48, while 64x48 and 96x64 both give 64x48 pictures.
        const auto frame = [&](std::uint32_t n) { return moving_bar(64 + announced.width % 2, 48 + announced.height % 2, n); };
        loop.send(frame(0));
        loop.send(frame(1));
        loop.track().set_connected(true);
        EXPECT_TRUE(loop.wait_for_samples(1));
        for (std::uint32_t n = 2; n < 5; ++n) loop.send_and_wait(frame(n));
        loop.finish();
        const std::string text = log.finish();
        EXPECT_EQ(count(text, "[screen_share] encoder (re)init at"), inits) << announced.width << text;
        EXPECT_EQ(count(text, "[screen_share] encoder (re)init at 64x48"), 1u) << announced.width;
        const auto samples = loop.track().samples();
        // Pictures 0 and 1 share one sample, and 2, 3 and 4 add one each.
        ASSERT_EQ(samples.size(), 4u) << announced.width;
        EXPECT_TRUE(is_idr(samples[0].data)) << "the viewer's first picture";
        EXPECT_FALSE(is_idr(samples[1].data));
    }
}

TEST(EncoderLoop, GivesEachConvertedFramesMemoryBack) {
    auto [sender, receiver] = FrameQueue::create();
    auto track = std::make_shared<RecordingTrack>();
    auto running = std::make_shared<std::atomic<bool>>(true);
    std::thread loop([&, receiver = std::move(receiver)]() mutable { run_encoder_loop(std::move(receiver), track, running); });
    CapturedFrame frame = moving_bar(64, 48, 0);
    // Kept for comparing addresses, not for reading. Moving a vector hands over its buffer, so an
    // equal address at the end means the same allocation came back.
    const std::uint8_t* memory = frame.rgba.data();
    ASSERT_TRUE(sender.try_send(std::move(frame)));
    std::vector<std::uint8_t> spare;
    for (int tries = 0; tries < 500 && spare.empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        spare = sender.take_spare();
    }
    sender.close();
    loop.join();
    EXPECT_EQ(spare.data(), memory);
    EXPECT_EQ(track->samples().size(), 1u);
}

TEST(EncoderLoop, OversizedPicturesGiveOneWarningEachAndNoSample) {
    std::vector<CapturedFrame> frames;
    // The repeated size shows that a warning is given per picture, not per size, and the third
    // picture that the loop goes on after a failure.
    for (const auto& [w, h] : {std::pair{2560u, 2200u}, {2560u, 2200u}, {3900u, 1000u}}) {
        frames.push_back({std::vector<std::uint8_t>(std::size_t(w) * h * 4, 90), w, h});
    }
    const LoopRun r = run(std::move(frames));
    EXPECT_TRUE(r.samples.empty());
    EXPECT_EQ(count(r.log, "WARN  app_lib::screen_share: [screen_share] encode error: "), 3u) << r.log;
    EXPECT_EQ(count(r.log, "[screen_share] encoder loop ended after 0 samples"), 1u);
}

TEST(EncoderLoop, OddSizesAreCroppedToEven) {
    const LoopRun r = run({moving_bar(65, 49, 0), moving_bar(65, 49, 1)});
    EXPECT_EQ(r.samples.size(), 2u);
    EXPECT_EQ(count(r.log, "encoder (re)init at 64x48 @"), 1u) << r.log;
}

TEST(EncoderLoop, StopsOnAFrameAfterTheFlagIsCleared) {
    auto [sender, receiver] = FrameQueue::create();
    auto track = std::make_shared<RecordingTrack>();
    auto running = std::make_shared<std::atomic<bool>>(true);
    // Starts at a value these pictures cannot produce, so reading 2 proves the loop stored its
    // result.
    std::atomic<std::uint64_t> result{999};
    std::thread loop([&, receiver = std::move(receiver)]() mutable {
        result = run_encoder_loop(std::move(receiver), track, running);
    });
    send_all(sender, {moving_bar(64, 48, 0), moving_bar(64, 48, 1)});
    while (track->samples().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Cleared after both samples exist, or the loop could end too early. The next picture gives
    // the loop something to receive, and it ends without encoding it.
    running->store(false);
    ASSERT_TRUE(sender.try_send(moving_bar(64, 48, 2)));
    loop.join();  // ends although the sender is still open
    EXPECT_EQ(result.load(), 2u);
    EXPECT_EQ(track->samples().size(), 2u);
}

}  // namespace
}  // namespace screen_share
