/*
 * Keeps commands in a map ordered by name and turns a call's JSON object into typed arguments.
 * decode_args walks the command's own argument list in order, lets decode_value check and store
 * each entry, and stops at the first failure. Keys the command does not list are never looked at.
 */
#include "bridge/command.h"

namespace bridge {

void Registry::add(Command command) {
    // Copied first because the next line moves the whole command, name included. Adding a name
    // again replaces the earlier command.
    auto name = command.name;
    commands_.insert_or_assign(std::move(name), std::move(command));
}

const Command* Registry::find(std::string_view name) const {
    auto it = commands_.find(name);
    // Points into the map, whose nodes stay put when other names are added.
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

const char* expected_name(ArgKind kind) {
    switch (kind) {
        case ArgKind::text: return "a string";
        case ArgKind::number: return "a number";
        case ArgKind::boolean: return "a boolean";
        case ArgKind::json: return "a JSON value";
        case ArgKind::channel: return "a Channel";
    }
    return "?";
}

// Stores the value when it has the argument's declared kind; false when it has not.
bool decode_value(const ArgSpec& spec, const Json& value, const ChannelResolver& resolve_channel, Args& decoded) {
    switch (spec.kind) {
        case ArgKind::text:
            if (!value.is_string()) return false;
            decoded.set_text(spec.key, value.get<std::string>());
            return true;
        case ArgKind::number:
            if (!value.is_number()) return false;
            decoded.set(spec.key, value.get<double>());
            return true;
        case ArgKind::boolean:
            if (!value.is_boolean()) return false;
            decoded.set(spec.key, value.get<bool>());
            return true;
        case ArgKind::json:
            decoded.set(spec.key, value);
            return true;
        case ArgKind::channel: {
            // An empty resolver counts as an unresolved channel, so the argument is refused and no
            // empty function is called.
            ChannelPtr channel = resolve_channel ? resolve_channel(value) : nullptr;
            if (!channel) return false;
            decoded.set(spec.key, std::move(channel));
            return true;
        }
    }
    return false;
}

}  // namespace

base::Result<Args> decode_args(const Command& command, const Json& args, const ChannelResolver& resolve_channel) {
    if (!args.is_object()) {
        return base::fail("command " + command.name + ": arguments must be an object, got " + json_type_name(args));
    }
    Args decoded;
    for (const auto& spec : command.args) {
        auto it = args.find(spec.key);
        // Null stands for "left out" just for an optional channel. An optional text sent as null
        // is present, fails its type check and rejects the call.
        const bool absent = it == args.end() || (spec.optional && spec.kind == ArgKind::channel && it->is_null());
        if (absent && spec.optional) continue;
        if (!absent && decode_value(spec, *it, resolve_channel, decoded)) continue;
        // The command's own text comes first and covers both a missing key and a wrong type.
        if (!spec.rejection.empty()) return base::fail(command.name + ": " + spec.rejection);
        if (absent) return base::fail("command " + command.name + " missing required key " + spec.key);
        // Here `it` points at a real entry, since the absent cases have left the loop body above.
        return base::fail("invalid args `" + spec.key + "` for command `" + command.name + "`: expected " +
                          expected_name(spec.kind) + ", got " + json_type_name(*it));
    }
    return decoded;
}

}  // namespace bridge
