#include "media_sender/protocol.h"

#include <algorithm>
#include <array>
#include <utility>

namespace media_sender {
namespace {

using nlohmann::json;

constexpr std::array<std::pair<std::string_view, Verb>, 9> kVerbs{{
    {"load", Verb::load},
    {"addListener", Verb::add_listener},
    {"answer", Verb::answer},
    {"candidate", Verb::candidate},
    {"removeListener", Verb::remove_listener},
    {"play", Verb::play},
    {"pause", Verb::pause},
    {"seek", Verb::seek},
    {"stop", Verb::stop},
}};

constexpr std::uint32_t kMinBitrate = 6000;    // Opus' own limits
constexpr std::uint32_t kMaxBitrate = 510000;
constexpr std::size_t kMaxKey = 128;

// Reads a field of the command object, or says why it cannot.
class Fields {
public:
    explicit Fields(const json& object) : object_(object) {}

    std::optional<std::string> error;

    std::string text(const char* key, bool required = true) {
        const auto value = object_.find(key);
        if (value == object_.end() || value->is_null()) {
            if (required) fail(key, "is missing");
            return {};
        }
        if (!value->is_string()) return fail(key, "must be a string"), std::string();
        return value->get<std::string>();
    }

    std::string key(const char* name) {
        std::string value = text(name);
        if (!error && (value.empty() || value.size() > kMaxKey)) fail(name, "must be 1-128 characters");
        return value;
    }

    std::optional<std::int64_t> integer(const char* key, bool required = true) {
        const auto value = object_.find(key);
        if (value == object_.end() || value->is_null()) {
            if (required) fail(key, "is missing");
            return std::nullopt;
        }
        if (!value->is_number_integer()) return fail(key, "must be an integer"), std::nullopt;
        return value->get<std::int64_t>();
    }

private:
    void fail(const char* key, const char* what) {
        if (!error) error = std::string("\"") + key + "\" " + what;
    }
    const json& object_;
};

}  // namespace

std::variant<Command, ParseError> parse_command(std::string_view line) {
    json object = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded()) return ParseError{std::nullopt, "not a JSON line"};
    if (!object.is_object()) return ParseError{std::nullopt, "a command must be a JSON object"};

    Fields fields(object);
    const auto id = fields.integer("id");
    if (!id) return ParseError{std::nullopt, *fields.error};
    Command command;
    command.id = *id;
    const auto bad = [&](std::string text) -> std::variant<Command, ParseError> { return ParseError{id, std::move(text)}; };

    const std::string verb = fields.text("cmd");
    if (fields.error) return bad(*fields.error);
    const auto known = std::find_if(kVerbs.begin(), kVerbs.end(), [&](const auto& v) { return v.first == verb; });
    if (known == kVerbs.end()) return bad("unknown command \"" + verb + "\"");
    command.verb = known->second;
    command.channel = fields.key("channel");

    switch (command.verb) {
    case Verb::load: {
        command.file = fields.text("file");
        const auto bitrate = fields.integer("bitrate", false);
        const auto channels = fields.integer("channels", false);
        const auto position = fields.integer("positionMs", false);
        if (fields.error) return bad(*fields.error);
        if (command.file.empty() || command.file.front() != '/') return bad("\"file\" must be an absolute path");
        if (bitrate && (*bitrate < kMinBitrate || *bitrate > kMaxBitrate)) return bad("\"bitrate\" must be 6000-510000");
        if (channels && *channels != 1 && *channels != 2) return bad("\"channels\" must be 1 or 2");
        if (position && *position < 0) return bad("\"positionMs\" must not be negative");
        if (bitrate) command.bitrate = static_cast<std::uint32_t>(*bitrate);
        if (channels) command.channels = static_cast<int>(*channels);
        command.position_ms = position.value_or(0);
        break;
    }
    case Verb::seek: {
        const auto position = fields.integer("positionMs");
        if (fields.error) return bad(*fields.error);
        if (*position < 0) return bad("\"positionMs\" must not be negative");
        command.position_ms = *position;
        break;
    }
    case Verb::add_listener:
    case Verb::remove_listener:
        command.listener = fields.key("listener");
        break;
    case Verb::answer:
        command.listener = fields.key("listener");
        command.sdp = fields.text("sdp");
        break;
    case Verb::candidate: {
        command.listener = fields.key("listener");
        command.candidate.candidate = fields.text("candidate");
        if (std::string mid = fields.text("sdpMid", false); !mid.empty()) command.candidate.sdp_mid = mid;
        const auto index = fields.integer("sdpMLineIndex", false);
        if (fields.error) return bad(*fields.error);
        if (index && (*index < 0 || *index > 65535)) return bad("\"sdpMLineIndex\" must be 0-65535");
        if (index) command.candidate.sdp_mline_index = static_cast<std::uint16_t>(*index);
        break;
    }
    case Verb::play:
    case Verb::pause:
    case Verb::stop:
        break;
    }
    if (fields.error) return bad(*fields.error);
    return command;
}

std::string ok_reply(std::int64_t id, nlohmann::json fields) {
    json reply = {{"id", id}, {"ok", true}};
    reply.update(fields);
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string error_reply(std::optional<std::int64_t> id, const std::string& text) {
    json reply = json::object();
    if (id) reply["id"] = *id;
    reply["ok"] = false;
    reply["error"] = text;
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string event_line(const std::string& event, const std::string& channel, const std::optional<std::string>& error) {
    json line = {{"event", event}, {"channel", channel}};
    if (error) line["error"] = *error;
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace media_sender
