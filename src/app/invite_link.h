#pragma once
// Links handed to the program by the desktop (the zorvane: URL handler), on the command line or by a
// later start: an invitation to a server, or the address of a public group or broadcast channel. The
// code or slug is taken out of the link and handed to the main page, which opens it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The DOM events the main page receives, with the code or the slug as their detail.
inline constexpr const char* kInviteEvent = "zorvane-invite";
inline constexpr const char* kOpenEvent = "zorvane-open";

// What a link opens in the main page: an invitation (`value` is its code) or a public group or
// broadcast channel (`value` is its slug; the page looks for a group first, then a channel).
struct PageLink {
    enum class Kind { invite, open };
    Kind kind;
    std::string value;
    bool operator==(const PageLink&) const = default;
};

// An invite code as the service issues it: 4 to 64 characters of A-Z, a-z, 0-9, '_' and '-'.
bool is_invite_code(std::string_view code);

// A group's or channel's slug: 3 to 30 characters of a-z, 0-9 and '-', not starting or ending with '-'.
bool is_slug(std::string_view slug);

// The code of an invitation link, in any of its forms:
//   zorvane://invite/CODE
//   <service>/?invite=CODE, <service>?invite=CODE   (the page's invitation address on the service)
//   zorvane://app/?invite=CODE                        (the same address of the stored pages)
// `service_url` is the service base the pages use (no trailing slash). nullopt for anything else.
std::optional<std::string> invite_code_from_link(std::string_view link, std::string_view service_url);

// The slug of a group's or channel's link: zorvane://open/SLUG (what the service's page for the
// address opens) or the address itself, <service>/SLUG. nullopt for anything else.
std::optional<std::string> slug_from_link(std::string_view link, std::string_view service_url);

// What a link opens: an invitation, else a group or channel; nullopt for anything else.
std::optional<PageLink> page_link_from_link(std::string_view link, std::string_view service_url);

// The last link among the program's arguments (options and their values are skipped). Other
// arguments are ignored with a log line.
std::optional<PageLink> page_link_from_args(const std::vector<std::string>& args, std::string_view service_url);

// The main page's address at start, with the link as its `invite` or `open` query when there is one.
std::string main_page_with_link(const std::string& page, const std::optional<PageLink>& link);

// The script that hands a link to the running main page.
std::string link_event_script(const PageLink& link);

}  // namespace app
