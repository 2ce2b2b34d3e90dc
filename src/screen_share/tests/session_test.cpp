// The share session over the real WebRTC stack (webrtcbin) with a fake capture: the offer, every
// rejection text and the slot's rules for concurrent and repeated starts. Runs in a private
// network namespace (see CMakeLists.txt).
#include <malloc.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "screen_share/session/share_controller.h"
#include "screen_share/tests/fake_capture.h"
#include "screen_share/tests/test_support.h"

namespace screen_share {
namespace {

using namespace testing;
using namespace std::chrono_literals;

std::string error_text(const base::Result<std::string>& result) {
    return result ? "<no error>" : result.error();
}

bool ended(const std::shared_ptr<ShareSession>& session) {
    return session->encoder_done.wait_for(3s) == std::future_status::ready;
}

// A viewer's answer to `offer_text`, written by hand: the same media section, receive-only, with
// ICE credentials and a certificate fingerprint of its own.
std::string answer_for(const std::string& offer_text) {
    std::string sdp = nlohmann::json::parse(offer_text)["sdp"];
    std::string answer;
    std::istringstream lines(sdp);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("a=candidate:", 0) == 0 || line.rfind("a=ice-options", 0) == 0) continue;
        if (line.rfind("a=ice-ufrag:", 0) == 0) line = "a=ice-ufrag:vwr1";
        if (line.rfind("a=ice-pwd:", 0) == 0) line = "a=ice-pwd:viewerpasswordviewerpassword";
        if (line == "a=setup:actpass") line = "a=setup:active";
        if (line == "a=sendonly") line = "a=recvonly";
        if (line.rfind("a=fingerprint:", 0) == 0) {
            line = "a=fingerprint:sha-256 "
                   "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99";
        }
        answer += line + "\r\n";
    }
    nlohmann::ordered_json json;
    json["type"] = "answer";
    json["sdp"] = answer;
    return json.dump();
}

class ShareControllerTest : public ::testing::Test {
protected:
    FakeCapturePlatform platform{FakeSource{64, 48, 0, 20ms}};
    ShareController controller{webrtc::Configuration{}, platform};
};

TEST_F(ShareControllerTest, OfferCarriesTheCodecFeedbackTrackAndCandidates) {
    auto offer = controller.start("screen:1");
    ASSERT_FALSE(failure(offer)) << error_text(offer);
    const std::string text = offer.value();
    ASSERT_EQ(text.rfind("{\"type\":\"offer\",\"sdp\":\"", 0), 0u) << "type comes before sdp";
    const std::string sdp = nlohmann::json::parse(text)["sdp"];

    for (const char* line : {"m=video ", "a=sendonly", "a=rtpmap:102 H264/90000",
                             "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e033",
                             "a=rtcp-fb:102 nack\r\n", "a=rtcp-fb:102 nack pli", "a=rtcp-fb:102 transport-cc",
                             "transport-wide-cc", " rtx/90000", "a=candidate:", "a=ssrc:"}) {
        EXPECT_NE(sdp.find(line), std::string::npos) << line << "\n" << sdp;
    }
    EXPECT_EQ(count(sdp, "H264/90000"), 1u) << "one video codec only";
    controller.stop();
}

TEST_F(ShareControllerTest, RejectionTexts) {
    // Nothing active yet.
    EXPECT_EQ(failure(controller.answer(R"({"type":"answer","sdp":"v=0"})")), "No active session");
    EXPECT_EQ(failure(controller.ice(R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host"})")), "No active session");

    ASSERT_FALSE(failure(controller.start("window:7")));
    const auto bare = failure(controller.answer("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->rfind("Invalid SDP: ", 0), 0u) << *bare;

    const auto early = failure(controller.ice(
        R"({"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host","sdpMid":"video0","sdpMLineIndex":0,"usernameFragment":null})"));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->rfind("Failed to add ICE: ", 0), 0u) << *early;

    const auto bad_candidate = failure(controller.ice(R"({"candidate":5})"));
    ASSERT_TRUE(bad_candidate);
    EXPECT_EQ(bad_candidate->rfind("Invalid candidate: ", 0), 0u) << *bad_candidate;

    const auto bad_remote = failure(controller.answer(R"({"type":"answer","sdp":"v=0\r\ns=-\r\n"})"));
    ASSERT_TRUE(bad_remote);
    EXPECT_EQ(bad_remote->rfind("Failed to set remote desc: ", 0), 0u) << *bad_remote;

    controller.stop();
    EXPECT_EQ(failure(controller.answer(R"({"type":"answer","sdp":"v=0"})")), "No active session");
    controller.stop();  // twice: still fine
}

TEST_F(ShareControllerTest, CandidatesAfterTheAnswer) {
    auto offer = controller.start("screen:1");
    ASSERT_FALSE(failure(offer)) << error_text(offer);
    // An offer where an answer belongs is refused by the stack, and leaves the session as it was.
    const auto wrong_type = failure(controller.answer(
        R"({"type":"offer","sdp":)" + nlohmann::json(nlohmann::json::parse(offer.value())["sdp"]).dump() + "}"));
    ASSERT_TRUE(wrong_type);
    EXPECT_EQ(wrong_type->rfind("Failed to set remote desc: ", 0), 0u) << *wrong_type;

    ASSERT_EQ(failure(controller.answer(answer_for(offer.value()))), std::nullopt);
    const auto ice = [&](const std::string& candidate, const char* extra = R"(,"sdpMid":"video0","sdpMLineIndex":0)") {
        return failure(controller.ice(R"({"candidate":)" + nlohmann::json(candidate).dump() + extra + "}"));
    };
    EXPECT_EQ(ice("candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host"), std::nullopt);
    EXPECT_EQ(ice("2 1 udp 2122260222 127.0.0.1 50001 typ host"), std::nullopt) << "without the prefix";
    EXPECT_EQ(ice("candidate:3 1 udp 2122260221 127.0.0.1 50002 typ host", R"(,"sdpMid":"video0")"),
              std::nullopt) << "found by its media id";
    EXPECT_EQ(ice(""), std::nullopt) << "end of candidates";
    for (const auto& [candidate, extra] : {std::pair{"candidate:garbage", R"(,"sdpMLineIndex":0)"},
                                           {"candidate:1 1 udp 5 127.0.0.1 5 typ host", R"(,"sdpMLineIndex":3)"},
                                           {"candidate:1 1 udp 5 127.0.0.1 5 typ host", R"(,"sdpMid":"audio9")"}}) {
        const auto refused = ice(candidate, extra);
        ASSERT_TRUE(refused) << candidate << extra;
        EXPECT_EQ(refused->rfind("Failed to add ICE: ", 0), 0u) << *refused;
    }
    controller.stop();
}

TEST_F(ShareControllerTest, MalformedIdRejectsAndLeavesTheSlotEmpty) {
    LogCapture log;
    EXPECT_EQ(error_text(controller.start("garbage")), "start_capture: bad_source_id");
    EXPECT_EQ(error_text(controller.start("tab:5")), "start_capture: bad_kind");
    EXPECT_EQ(error_text(controller.start("window:404")), "start_capture: start(window):no such source");
    EXPECT_EQ(controller.active(), nullptr);
    std::this_thread::sleep_for(200ms);
    const std::string text = log.finish();
    EXPECT_EQ(count(text, "[screen_share] encoder (re)init"), 0u) << "no encoder for a share that never started\n" << text;
    EXPECT_EQ(platform.live_sessions(), 0);
}

TEST_F(ShareControllerTest, SecondStartStopsTheFirst) {
    ASSERT_FALSE(failure(controller.start("screen:1")));
    auto first = controller.active();
    ASSERT_TRUE(first);
    ASSERT_FALSE(failure(controller.start("screen:2")));
    EXPECT_TRUE(ended(first)) << "the first session's encoder loop ended";
    EXPECT_FALSE(first->running->load());
    auto second = controller.active();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->running->load());
    EXPECT_EQ(platform.live_sessions(), 1);
    controller.stop();
    EXPECT_TRUE(ended(second));
    EXPECT_EQ(platform.live_sessions(), 0);
}

TEST_F(ShareControllerTest, ConcurrentStartsLeaveTheLaterFinisherInTheSlot) {
    auto a = std::async(std::launch::async, [&] { return controller.start("screen:1"); });
    auto b = std::async(std::launch::async, [&] { return controller.start("screen:2"); });
    const auto ra = a.get();
    const auto rb = b.get();
    ASSERT_FALSE(failure(ra));
    ASSERT_FALSE(failure(rb));
    auto kept = controller.active();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->running->load());
    EXPECT_EQ(platform.live_sessions(), 1) << "exactly one capture survives";
    controller.stop();
    EXPECT_TRUE(ended(kept));
}

TEST_F(ShareControllerTest, NothingIsSentBeforeAViewerConnects) {
    auto offer = controller.start("screen:1");
    ASSERT_FALSE(failure(offer)) << error_text(offer);
    auto session = controller.active();
    // The answer names a viewer that never shows up: the connection stays down.
    ASSERT_EQ(failure(controller.answer(answer_for(offer.value()))), std::nullopt);
    std::this_thread::sleep_for(700ms);  // about 20 captured frames
    EXPECT_FALSE(session->video_track->connected());
    controller.stop();
    ASSERT_TRUE(ended(session));
    EXPECT_EQ(session->encoder_done.get(), 0u) << "no picture was encoded for nobody";
}

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Bytes the program holds through the allocator. Resident size is no measure here: freed
// full-HD pictures stay in the allocator's arenas, which grow and shrink with the thread timing
// of each share, while a leak keeps growing this count.
std::size_t heap_bytes_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(ShareSessions, RepeatedSharesLeaveNoThreadsOrMemoryBehind) {
    // Full-HD pictures, as a monitor share delivers them.
    FakeCapturePlatform platform{FakeSource{1920, 1080, 0, 33ms}};
    ShareController controller{webrtc::Configuration{}, platform};
    const auto share_once = [&](bool answered) {
        auto offer = controller.start("screen:1");
        ASSERT_FALSE(failure(offer)) << error_text(offer);
        auto session = controller.active();
        if (answered) {
            ASSERT_EQ(failure(controller.answer(answer_for(offer.value()))), std::nullopt);
        }
        std::this_thread::sleep_for(300ms);
        controller.stop();
        ASSERT_TRUE(ended(session));
    };
    share_once(true);  // the media framework's own process-wide threads and caches start here
    const std::size_t threads_before = thread_count();
    const std::size_t heap_before = heap_bytes_in_use();
    for (int i = 0; i < 10; ++i) share_once(i % 2 == 0);
    // Less than one picture (8 MiB) may stay behind in ten shares; one leaked per share is 80 MiB.
    const std::size_t heap_limit = heap_before + 6 * 1024 * 1024;
    // Detached threads finish their last steps and free their memory a moment after a share ends,
    // later on a busy machine; a leak stays however long one waits.
    for (int i = 0; i < 30 && (thread_count() > threads_before + 2 || heap_bytes_in_use() > heap_limit); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LE(thread_count(), threads_before + 2) << "threads before: " << threads_before;
    EXPECT_LE(heap_bytes_in_use(), heap_limit) << "heap in use after the first share: " << heap_before / 1024 << " KiB";
}

}  // namespace
}  // namespace screen_share
