#pragma once
// Invitation links handed to the program by the desktop (the zorvane: URL handler), on the command
// line or by a later start: the code is taken out of the link and handed to the main page, which
// opens the invitation.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The DOM event the main page receives, with the code as its detail.
inline constexpr const char* kInviteEvent = "zorvane-invite";

// An invite code as the service issues it: 4 to 64 characters of A-Z, a-z, 0-9, '_' and '-'.
bool is_invite_code(std::string_view code);

// The code of an invitation link, in any of its forms:
//   zorvane://invite/CODE
//   <service>/?invite=CODE, <service>?invite=CODE   (the page's invitation address on the service)
//   zorvane://app/?invite=CODE                        (the same address of the stored pages)
// `service_url` is the service base the pages use (no trailing slash). nullopt for anything else.
std::optional<std::string> invite_code_from_link(std::string_view link, std::string_view service_url);

// The last invitation among the program's arguments (options and their values are skipped). Other
// links are ignored with a log line.
std::optional<std::string> invite_code_from_args(const std::vector<std::string>& args, std::string_view service_url);

// The main page's address at start, with the invitation as its `invite` query when there is one.
std::string main_page_with_invite(const std::string& page, const std::optional<std::string>& code);

// The script that hands a code to the running main page.
std::string invite_event_script(const std::string& code);

}  // namespace app
