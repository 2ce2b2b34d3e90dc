// Invitation links from the desktop, the command line and later starts: which forms give a code,
// and what reaches the page.
#include <gtest/gtest.h>

#include "app/invite_link.h"

namespace {

constexpr const char* kService = "http://127.0.0.1:5080";

TEST(InviteLink, CodeFromEachFormAndNothingFromTheRest) {
    struct Case {
        const char* link;
        const char* code;  // nullptr: not an invitation
    };
    const Case cases[] = {
        {"zorvane://invite/Ab3_x-Z9", "Ab3_x-Z9"},
        {"zorvane://invite/Ab3_x-Z9/", "Ab3_x-Z9"},
        {"ZORVANE://Invite/abcd", "abcd"},
        {"zorvane://invite/abcd#fragment", "abcd"},
        {"http://127.0.0.1:5080/?invite=QkVyXa1b", "QkVyXa1b"},
        {"http://127.0.0.1:5080?invite=QkVyXa1b", "QkVyXa1b"},
        {"http://127.0.0.1:5080/index.html?lang=ru&invite=QkVyXa1b", "QkVyXa1b"},
        {"zorvane://app/?invite=QkVyXa1b", "QkVyXa1b"},
        {"zorvane://app?invite=QkVyXa1b", "QkVyXa1b"},
        {"zorvane://invite/abc", nullptr},                                   // too short
        {"zorvane://invite/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", nullptr},  // 65
        {"zorvane://invite/ab%2Fcd", nullptr},
        {"zorvane://invite/../../etc/passwd", nullptr},
        {"zorvane://invite/abcd?x=1", nullptr},
        {"zorvane://invite/", nullptr},
        {"zorvane://invite/<script>", nullptr},
        {"zorvane://invite/abcd efgh", nullptr},
        {"zorvane://settings/abcd", nullptr},
        {"https://elsewhere.example/?invite=QkVyXa1b", nullptr},           // not our service
        {"http://127.0.0.1:5080.evil/?invite=QkVyXa1b", nullptr},
        {"http://127.0.0.1:5080/other?invite=QkVyXa1b", nullptr},
        {"http://127.0.0.1:5080/?invite=", nullptr},
        {"http://127.0.0.1:5080/?invite=a'b);x", nullptr},
        {"http://127.0.0.1:5080/?invited=QkVyXa1b", nullptr},
        {"http://127.0.0.1:5080/", nullptr},
        {"QkVyXa1b", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto code = app::invite_code_from_link(c.link, kService);
        if (c.code) {
            ASSERT_TRUE(code) << c.link;
            EXPECT_EQ(*code, c.code) << c.link;
        } else {
            EXPECT_FALSE(code) << c.link << " gave " << code.value_or("");
        }
    }
}

TEST(InviteLink, ArgumentsSkipOptionsAndTheirValues) {
    // A service address given as an option value is not an invitation, even with an invite query.
    EXPECT_FALSE(app::invite_code_from_args(
        {"zorvane", "--service-url", "http://127.0.0.1:5080/?invite=QkVyXa1b", "--profile-dir", "/tmp/p"}, kService));
    EXPECT_EQ(app::invite_code_from_args({"zorvane", "--profile-dir", "/tmp/p", "zorvane://invite/first",
                                          "not-a-link", "zorvane://invite/second"},
                                         kService),
              "second");
    EXPECT_EQ(app::invite_code_from_args({"zorvane", "zorvane://invite/good", "zorvane://invite/b@d"}, kService), "good");
    EXPECT_FALSE(app::invite_code_from_args({"zorvane"}, kService));
}

TEST(InviteLink, WhatThePageReceives) {
    EXPECT_EQ(app::main_page_with_invite("index.html", std::nullopt), "index.html");
    EXPECT_EQ(app::main_page_with_invite("index.html", "QkVyXa1b"), "index.html?invite=QkVyXa1b");
    EXPECT_EQ(app::main_page_with_invite("index.html", "a b"), "index.html");
    EXPECT_EQ(app::invite_event_script("QkVyXa1b"),
              R"(window.dispatchEvent(new CustomEvent('zorvane-invite', { detail: "QkVyXa1b" })))");
}

}  // namespace
