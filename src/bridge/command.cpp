#include "bridge/command.h"

#include <stdexcept>

namespace bridge {

const std::string& Args::text(std::string_view key) const {
    auto it = texts_.find(key);
    if (it == texts_.end()) throw std::logic_error("argument not decoded: " + std::string(key));
    return it->second;
}

const ChannelPtr& Args::channel(std::string_view key) const {
    auto it = channels_.find(key);
    if (it == channels_.end()) throw std::logic_error("argument not decoded: " + std::string(key));
    return it->second;
}

void Registry::add(Command command) {
    auto name = command.name;
    commands_.insert_or_assign(std::move(name), std::move(command));
}

const Command* Registry::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> Registry::names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : commands_) out.push_back(name);
    return out;
}

namespace {
const char* json_type_name(const Json& value) {
    return value.type_name();  // "null", "number", "object", ...
}
}  // namespace

std::variant<Args, std::string> decode_args(const Command& command, const Json& args,
                                            const ChannelResolver& resolve_channel) {
    if (!args.is_object()) {
        return "command " + command.name + ": arguments must be an object, got " + json_type_name(args);
    }
    Args decoded;
    for (const auto& spec : command.args) {
        auto it = args.find(spec.key);
        if (it == args.end()) {
            return "command " + command.name + " missing required key " + spec.key;
        }
        switch (spec.kind) {
            case ArgKind::text:
                if (!it->is_string()) {
                    return "invalid args `" + spec.key + "` for command `" + command.name +
                           "`: expected a string, got " + json_type_name(*it);
                }
                decoded.set_text(spec.key, it->get<std::string>());
                break;
            case ArgKind::channel: {
                ChannelPtr channel = resolve_channel ? resolve_channel(*it) : nullptr;
                if (!channel) {
                    return "invalid args `" + spec.key + "` for command `" + command.name +
                           "`: expected a Channel, got " + json_type_name(*it);
                }
                decoded.set_channel(spec.key, std::move(channel));
                break;
            }
        }
    }
    return decoded;
}

}  // namespace bridge
