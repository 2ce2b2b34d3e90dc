#pragma once
// Scripts the host runs in a page are fixed templates; every text value goes in through
// js_string_literal, which yields a quoted literal that no input can break out of.
#include <string>
#include <string_view>

namespace shell {

// A double-quoted JavaScript string literal with the same value as `text` (UTF-8). Quotes,
// backslashes, control characters, every non-ASCII character (so U+2028/U+2029 too) and '<' (so
// "</script>" cannot end an inline script) are escaped. Invalid UTF-8 is replaced with U+FFFD.
std::string js_string_literal(std::string_view text);

// `template_text` with each "{}" replaced, in order, by the literal of the next value.
std::string script_from_template(std::string_view template_text, std::initializer_list<std::string_view> values);

}  // namespace shell
