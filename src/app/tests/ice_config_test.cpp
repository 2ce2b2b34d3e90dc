/*
 * Checks how command-line options and an environment text change the ICE servers of the build, and
 * what the pages and the screen-share sender get from the result. The tests that parse options
 * start from built(), so an expected field is either the build's own value or the one the row's
 * arguments put in its place. The output test turns built() into the page list and the sender's
 * settings without parsing. The last test covers how an option's value is read next to an
 * information request.
 */
#include <gtest/gtest.h>

#include "app/ice_config.h"
#include "app/startup_config.h"

namespace {

// Two addresses in each list let a test tell replacing a list from adding to it, and the
// credential is a text that can be searched for in an error message.
app::IceConfig built() {
    return {{"stun:a.example:19302", "stun:b.example:19302"}, {"turn:svc.example:3478", "turns:svc.example:5349"}, "zorvane", "secret11"};
}

}  // namespace

TEST(IceConfig, OptionsReplaceTheBuildSettingsAndNoneEmptiesEverything) {
    struct Case {
        std::vector<std::string> args;
        const char* env;
        std::vector<std::string> stun, turn;
        std::string user, credential;
        // Defaults to true so that only the row that turns service credentials off has to state
        // it.
        bool service_turn = true;
    };
    // An environment text of "none" empties both lists and the login even though its row also
    // passes --turn-url, while "" changes nothing. The option --stun-url none empties the STUN
    // list alone.
    const std::vector<Case> cases = {
        {{"zorvane"}, nullptr, built().stun_urls, built().turn_urls, "zorvane", "secret11"},
        {{"zorvane", "--turn-url", "turn:10.0.0.1:3478", "--turn-url=turns:10.0.0.1:5349", "--turn-user", "u", "--turn-credential=c"},
         nullptr, built().stun_urls, {"turn:10.0.0.1:3478", "turns:10.0.0.1:5349"}, "u", "c"},
        {{"zorvane", "--stun-url", "none", "--profile-dir", "/tmp/p"}, nullptr, {}, built().turn_urls, "zorvane", "secret11"},
        {{"zorvane", "--stun-url", "stun:10.0.0.1:3478"}, "", {"stun:10.0.0.1:3478"}, built().turn_urls, "zorvane", "secret11"},
        {{"zorvane", "--turn-url", "turn:10.0.0.1:3478"}, "none", {}, {}, "", ""},
        {{"zorvane", "--service-turn-credentials", "off"}, nullptr, built().stun_urls, built().turn_urls, "zorvane", "secret11", false},
    };
    for (const Case& c : cases) {
        auto parsed = app::ice_config_from(c.args, built(), c.env);
        // Ends the test on a refusal, because value() below needs a parsed result.
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed.value().stun_urls, c.stun);
        EXPECT_EQ(parsed.value().turn_urls, c.turn);
        EXPECT_EQ(parsed.value().turn_username, c.user);
        EXPECT_EQ(parsed.value().turn_credential, c.credential);
        EXPECT_EQ(parsed.value().service_turn_credentials, c.service_turn);
    }
}

TEST(IceConfig, MalformedOptionsAreRefusedWithoutRepeatingTheCredential) {
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"zorvane", "--turn-url", "http://10.0.0.1"},
             {"zorvane", "--stun-url", "turn:10.0.0.1:3478"},
             {"zorvane", "--turn-user"},
             {"zorvane", "--turn-credential="},
             {"zorvane", "--service-turn-credentials", "maybe"},
         }) {
        auto refused = app::ice_config_from(bad, built(), nullptr);
        ASSERT_FALSE(refused) << bad.back();
        EXPECT_EQ(refused.error().find("secret11"), std::string::npos);
    }
}

TEST(IceConfig, PagesGetOneListAndTheSenderItsPlainRelay) {
    const bridge::Json pages = app::page_ice_servers(built());
    EXPECT_EQ(pages, bridge::Json::parse(R"([
        {"urls": ["stun:a.example:19302", "stun:b.example:19302"]},
        {"urls": ["turn:svc.example:3478", "turns:svc.example:5349"], "username": "zorvane", "credential": "secret11"}
    ])"));
    // A config without servers gives an empty JSON array, not null or an entry with empty fields.
    EXPECT_EQ(app::page_ice_servers({}), bridge::Json::array());

    const screen_share::ShareConfig share = app::share_ice_config(built());
    EXPECT_EQ(share.stun_urls, built().stun_urls);
    // The sender has room for one relay, so the turn: address is expected and the turns: one is
    // left out.
    EXPECT_EQ(share.turn_url, "turn:svc.example:3478");
    EXPECT_EQ(share.turn_username, "zorvane");
    EXPECT_EQ(share.turn_credential, "secret11");
}

TEST(IceConfig, OptionValuesAreValuesNotRequests) {
    // The word after --turn-user belongs to that option, so --help here must not count as a
    // request for help.
    EXPECT_EQ(app::info_request({"zorvane", "--turn-user", "--help"}), app::InfoRequest::none);
}
