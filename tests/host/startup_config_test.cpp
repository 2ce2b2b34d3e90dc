/*
 * Pins down the browser switches as literal text and as the list handed to the engine, then checks
 * command-line parsing for accepted forms, normalised values and reported errors.
 */
#include <gtest/gtest.h>

#include "app/startup_config.h"

TEST(Switches, ExactTextInOrder) {
    EXPECT_EQ(app::webview_switch_text(),
              "--use-fake-ui-for-media-stream --enable-media-stream --allow-running-insecure-content "
              "--autoplay-policy=no-user-gesture-required "
              "--unsafely-treat-insecure-origin-as-secure=http://localhost:5173");
}

// The five switches keep their order, and running as root appends a sixth at the end.
TEST(Switches, EngineGetsTheSameSwitchesAndNoSandboxOnlyAsRoot) {
    const auto user = app::engine_switches(app::webview_switch_text(), false);
    ASSERT_EQ(user.size(), 5u);
    EXPECT_EQ(user.front(), "--use-fake-ui-for-media-stream");
    const auto root = app::engine_switches(app::webview_switch_text(), true);
    ASSERT_EQ(root.size(), 6u);
    EXPECT_EQ(root.back(), "--no-sandbox");
}

TEST(RuntimeOptions, ParsesBothFormsAndRejectsBadValues) {
    std::string error;
    // Covers a separate value and the `=` form. The service URL loses its trailing slash, and the
    // unknown `--other` does not fail the parse.
    auto parsed = app::parse_runtime_options(
        {"zorvane", "--service-url", "http://127.0.0.1:5080/", "--profile-dir=/tmp/p", "--other"}, error);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->service_url, "http://127.0.0.1:5080");
    EXPECT_EQ(parsed->profile_dir, "/tmp/p");

    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"zorvane", "--service-url"},
             {"zorvane", "--profile-dir="},
             {"zorvane", "--service-url", "javascript:alert(1)"},
         }) {
        // Cleared so that a message left by the previous case cannot satisfy the check below.
        error.clear();
        EXPECT_FALSE(app::parse_runtime_options(bad, error)) << bad.back();
        EXPECT_FALSE(error.empty());
    }
}
