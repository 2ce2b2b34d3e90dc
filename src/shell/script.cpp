#include "shell/script.h"

#include <nlohmann/json.hpp>

namespace shell {

std::string js_string_literal(std::string_view text) {
    const std::string json = nlohmann::json(std::string(text)).dump(-1, ' ', /*ensure_ascii=*/true,
                                                                    nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(json.size() + 8);
    for (char c : json) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    return out;
}

std::string script_from_template(std::string_view template_text, std::initializer_list<std::string_view> values) {
    std::string out;
    auto value = values.begin();
    std::size_t pos = 0;
    while (pos < template_text.size()) {
        const std::size_t slot = template_text.find("{}", pos);
        if (slot == std::string_view::npos || value == values.end()) {
            out.append(template_text.substr(pos));
            break;
        }
        out.append(template_text.substr(pos, slot - pos));
        out += js_string_literal(*value++);
        pos = slot + 2;
    }
    return out;
}

}  // namespace shell
