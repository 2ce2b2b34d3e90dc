/*
 * Checks the browser switches and the options read at startup. The switch tests fix the full text
 * first, then the list the engine gets from that same text. The option test covers accepted forms
 * and refusals.
 */
#include <gtest/gtest.h>

#include "app/startup_config.h"

// Adjacent literals join into one string, so the space that ends a piece is part of the expected
// text.
TEST(Switches, ExactTextInOrder) {
    EXPECT_EQ(app::webview_switch_text(),
              "--use-fake-ui-for-media-stream --enable-media-stream --allow-running-insecure-content "
              "--autoplay-policy=no-user-gesture-required "
              "--unsafely-treat-insecure-origin-as-secure=http://localhost:5173");
}

TEST(Switches, EngineGetsTheSwitchesBarTheMediaPromptBypassAndNoSandboxOnlyAsRoot) {
    const std::vector<std::string> user = app::engine_switches(app::webview_switch_text(), false);
    EXPECT_EQ(user, (std::vector<std::string>{"--enable-media-stream", "--allow-running-insecure-content",
                                              "--autoplay-policy=no-user-gesture-required",
                                              "--unsafely-treat-insecure-origin-as-secure=http://localhost:5173"}));
    auto root = app::engine_switches(app::webview_switch_text(), true);
    // Root adds exactly one switch, five instead of four, and it comes last. The size check also
    // keeps back() off an empty list.
    ASSERT_EQ(root.size(), user.size() + 1);
    EXPECT_EQ(root.back(), "--no-sandbox");
}

TEST(RuntimeOptions, ParsesBothFormsAndRejectsBadValues) {
    // The service address loses its trailing slash, and the unknown --other is skipped without
    // swallowing --download-dir after it.
    auto parsed = app::parse_runtime_options(
        {"zorvane", "--service-url", "http://127.0.0.1:5080/", "--profile-dir=/tmp/p", "--other", "--download-dir", "/tmp/d"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed.value().service_url, "http://127.0.0.1:5080");
    EXPECT_EQ(parsed.value().profile_dir, "/tmp/p");
    EXPECT_EQ(parsed.value().download_dir, "/tmp/d");

    // Covers a missing value, an empty one and an address that is not a web address.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"zorvane", "--service-url"},
             {"zorvane", "--profile-dir="},
             {"zorvane", "--download-dir"},
             {"zorvane", "--service-url", "javascript:alert(1)"},
         }) {
        auto refused = app::parse_runtime_options(bad);
        ASSERT_FALSE(refused) << bad.back();
        EXPECT_FALSE(refused.error().empty());
    }
}
