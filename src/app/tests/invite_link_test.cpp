// Invitation, group and channel links from the desktop, the command line and later starts: which
// forms give a code or a slug, and what reaches the page.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "app/invite_link.h"

namespace {

constexpr const char* kService = "http://127.0.0.1:5080";

// A link and what `parse` must take out of it (nullptr: nothing).
struct Case {
    const char* link;
    const char* value;
};

// Passes each link together with kService to `parse`. The parser is a template parameter so that
// the invite and slug functions can share the loop, and each failure prints its link because the
// rows have no names.
template <typename Parse>
void expect_taken(Parse parse, std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        const std::optional<std::string> taken = parse(c.link, kService);
        if (c.value) {
            // ASSERT leaves this helper at once, which protects the dereference below but also
            // skips the remaining rows of the table.
            ASSERT_TRUE(taken) << c.link;
            EXPECT_EQ(*taken, c.value) << c.link;
        } else {
            EXPECT_FALSE(taken) << c.link << " gave " << taken.value_or("");
        }
    }
}

TEST(InviteLink, CodeFromEachFormAndNothingFromTheRest) {
    expect_taken(app::invite_code_from_link, {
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
    });
}

TEST(InviteLink, SlugFromEachFormAndNothingFromTheRest) {
    expect_taken(app::slug_from_link, {
        {"zorvane://open/pets-club", "pets-club"},
        {"ZORVANE://Open/pets-club/", "pets-club"},
        {"zorvane://open/abc#top", "abc"},
        {"http://127.0.0.1:5080/pets-club", "pets-club"},
        {"http://127.0.0.1:5080/pets-club/", "pets-club"},
        {"zorvane://open/ab", nullptr},                                   // too short
        {"zorvane://open/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", nullptr},      // 31
        {"zorvane://open/Pets-Club", nullptr},
        {"zorvane://open/-pets", nullptr},
        {"zorvane://open/pets-", nullptr},
        {"zorvane://open/pets/club", nullptr},
        {"zorvane://open/../etc", nullptr},
        {"zorvane://open/pets?x=1", nullptr},
        {"zorvane://open/pets%2Fclub", nullptr},
        {"zorvane://open/", nullptr},
        {"http://127.0.0.1:5080/index.html", nullptr},
        {"http://127.0.0.1:5080/", nullptr},
        {"http://127.0.0.1:5080", nullptr},
        {"http://127.0.0.1:5080.evil/pets-club", nullptr},
        {"http://127.0.0.1:50801/pets-club", nullptr},
        {"https://elsewhere.example/pets-club", nullptr},
        {"http://127.0.0.1:5080/api/groups", nullptr},
        {"pets-club", nullptr},
    });
}

// The first argument is the program name. Of the remaining arguments that are not options or
// option values, the last one that parses as a link wins.
TEST(InviteLink, ArgumentsSkipOptionsAndTheirValues) {
    using Kind = app::PageLink::Kind;
    // A service address given as an option value is not a link, even with an invite query.
    EXPECT_FALSE(app::page_link_from_args(
        {"zorvane", "--service-url", "http://127.0.0.1:5080/?invite=QkVyXa1b", "--profile-dir", "/tmp/p"}, kService));
    // "not-a-link" between the two invitations is passed over without an error, and the later
    // invitation replaces the earlier one.
    EXPECT_EQ(app::page_link_from_args({"zorvane", "--profile-dir", "/tmp/p", "zorvane://invite/first",
                                        "not-a-link", "zorvane://invite/second"},
                                       kService),
              (app::PageLink{Kind::invite, "second"}));
    // A later link that fails to parse does not displace an earlier good one: "b@d" holds a
    // character no code may have, so "good" stays.
    EXPECT_EQ(app::page_link_from_args({"zorvane", "zorvane://invite/good", "zorvane://invite/b@d"}, kService),
              (app::PageLink{Kind::invite, "good"}));
    // The last link wins across kinds too, so a web address with a slug replaces an invitation
    // given before it.
    EXPECT_EQ(app::page_link_from_args({"zorvane", "zorvane://invite/good", "http://127.0.0.1:5080/pets-club"}, kService),
              (app::PageLink{Kind::open, "pets-club"}));
    EXPECT_FALSE(app::page_link_from_args({"zorvane"}, kService));
}

// Covers both ways a link reaches the page: as a query on the address of the main page, and as a
// script that raises a window event. The texts are compared exactly, so event names, quoting and
// spacing are part of what is checked.
TEST(InviteLink, WhatThePageReceives) {
    using Kind = app::PageLink::Kind;
    EXPECT_EQ(app::main_page_with_link("index.html", std::nullopt), "index.html");
    EXPECT_EQ(app::main_page_with_link("index.html", app::PageLink{Kind::invite, "QkVyXa1b"}), "index.html?invite=QkVyXa1b");
    EXPECT_EQ(app::main_page_with_link("index.html", app::PageLink{Kind::open, "pets-club"}), "index.html?open=pets-club");
    // A value that does not fit its kind is dropped and the page opens without a query. Pasted in
    // as it stands, "a&b=c" would add a second parameter named b.
    EXPECT_EQ(app::main_page_with_link("index.html", app::PageLink{Kind::invite, "a b"}), "index.html");
    EXPECT_EQ(app::main_page_with_link("index.html", app::PageLink{Kind::open, "a&b=c"}), "index.html");
    EXPECT_EQ(app::link_event_script(app::PageLink{Kind::invite, "QkVyXa1b"}),
              R"(window.dispatchEvent(new CustomEvent('zorvane-invite', { detail: "QkVyXa1b" })))");
    EXPECT_EQ(app::link_event_script(app::PageLink{Kind::open, "pets-club"}),
              R"(window.dispatchEvent(new CustomEvent('zorvane-open', { detail: "pets-club" })))");
}

}  // namespace
