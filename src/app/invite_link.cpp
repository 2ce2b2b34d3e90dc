/*
 * Recognises invitation and group links and turns them into something the main page can open. A
 * link is cut at its fragment, matched against the custom scheme or the service address, and
 * reduced to a code or slug that must pass a character and length check. The command line is
 * scanned with the same matching. The resulting PageLink reaches the page either in its start
 * address or, once the page runs, as a DOM event script.
 */
#include "app/invite_link.h"

#include <algorithm>
#include <cctype>

#include "app/log.h"
#include "app/startup_config.h"
#include "shell/script.h"

namespace app {
namespace {

constexpr std::string_view kSchemeInvite = "zorvane://invite/";
constexpr std::string_view kSchemeOpen = "zorvane://open/";
constexpr std::string_view kStoredPagesOrigin = "zorvane://app";

// The size test must come first because std::equal reads prefix.size() characters from `text`. The
// casts matter since tolower is undefined for most negative char values.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool equals_nocase(std::string_view a, std::string_view b) { return a.size() == b.size() && starts_with_nocase(a, b); }

void drop_suffix(std::string_view& text, std::string_view suffix) {
    if (text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
        text.remove_suffix(suffix.size());
    }
}

// The value of `invite` in a query of name=value pairs joined by '&'.
std::optional<std::string_view> invite_parameter(std::string_view query) {
    // The last pair wins: "invite=AAAA&x=1&invite=BBBB" gives "BBBB". Values are not
    // percent-decoded.
    std::optional<std::string_view> found;
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        if (pair.rfind("invite=", 0) == 0) found = pair.substr(7);
        // Without the npos case, end + 1 would wrap to 0 and the loop would never end.
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    }
    return found;
}

}  // namespace

bool is_invite_code(std::string_view code) {
    return code.size() >= 4 && code.size() <= 64 && std::all_of(code.begin(), code.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
           });
}

std::optional<std::string> invite_code_from_link(std::string_view link, std::string_view service_url) {
    link = link.substr(0, link.find('#'));
    if (starts_with_nocase(link, kSchemeInvite)) {
        std::string_view code = link.substr(kSchemeInvite.size());
        drop_suffix(code, "/");
        if (is_invite_code(code)) return std::string(code);
        return std::nullopt;
    }
    const auto question = link.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view base = link.substr(0, question);
    drop_suffix(base, "/index.html");
    drop_suffix(base, "/");
    // With an empty service address, a link such as "?invite=ABCD" has an empty base and would
    // otherwise match it.
    const bool service_page = !service_url.empty() && equals_nocase(base, service_url);
    if (!service_page && !equals_nocase(base, kStoredPagesOrigin)) return std::nullopt;
    const auto code = invite_parameter(link.substr(question + 1));
    if (code && is_invite_code(*code)) return std::string(*code);
    return std::nullopt;
}

bool is_slug(std::string_view slug) {
    const auto inner = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
    return slug.size() >= 3 && slug.size() <= 30 && slug.front() != '-' && slug.back() != '-' &&
           std::all_of(slug.begin(), slug.end(), inner);
}

std::optional<std::string> slug_from_link(std::string_view link, std::string_view service_url) {
    link = link.substr(0, link.find('#'));
    std::string_view rest;
    if (starts_with_nocase(link, kSchemeOpen)) {
        rest = link.substr(kSchemeOpen.size());
    } else if (!service_url.empty() && starts_with_nocase(link, service_url) && link.size() > service_url.size() &&
               link[service_url.size()] == '/') {
        rest = link.substr(service_url.size() + 1);
    } else {
        return std::nullopt;
    }
    drop_suffix(rest, "/");
    // Deeper paths and queries fail here, since '/' and '?' are not slug characters.
    if (is_slug(rest)) return std::string(rest);
    return std::nullopt;
}

std::optional<PageLink> page_link_from_link(std::string_view link, std::string_view service_url) {
    if (auto code = invite_code_from_link(link, service_url)) return PageLink{PageLink::Kind::invite, std::move(*code)};
    if (auto slug = slug_from_link(link, service_url)) return PageLink{PageLink::Kind::open, std::move(*slug)};
    return std::nullopt;
}

std::optional<PageLink> page_link_from_args(const std::vector<std::string>& args, std::string_view service_url) {
    std::optional<PageLink> found_link;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind('-', 0) == 0) {
            // Skips the option's value too, so a URL given to such an option is not taken for a
            // link. Stepping past the end just ends the loop.
            if (option_takes_value(arg)) ++i;
            continue;
        }
        if (auto found = page_link_from_link(arg, service_url)) {
            found_link = std::move(found);
        } else {
            ZLOG(warn, kLog) << "ignored an argument that is not an invitation or group link: " << arg.substr(0, 200);
        }
    }
    return found_link;
}

namespace {

// PageLink is a plain struct that can hold any text, so main_page_with_link checks the value again
// before joining it to the address unescaped. An ill-formed one leaves the page address without a
// query.
bool well_formed(const PageLink& link) {
    return link.kind == PageLink::Kind::invite ? is_invite_code(link.value) : is_slug(link.value);
}

}  // namespace

std::string main_page_with_link(const std::string& page, const std::optional<PageLink>& link) {
    // Codes and slugs have only URL-safe characters, so they go into the query as they are.
    if (!link || !well_formed(*link)) return page;
    return page + (link->kind == PageLink::Kind::invite ? "?invite=" : "?open=") + link->value;
}

// The event name is one of two constants and is joined directly; the link's value goes in as a
// template argument instead.
std::string link_event_script(const PageLink& link) {
    const char* event = link.kind == PageLink::Kind::invite ? kInviteEvent : kOpenEvent;
    return shell::script_from_template(std::string("window.dispatchEvent(new CustomEvent('") + event + "', { detail: {} }))",
                                       {link.value});
}

}  // namespace app
