#pragma once
// The media process's line protocol: one JSON object per line on standard input (commands) and
// standard output (replies and events). Parsed here once into typed commands; nothing else looks
// at the JSON.
//
//   {"cmd":"load","id":1,"channel":"c1","file":"/abs/path","bitrate":128000,"channels":2,"positionMs":0}
//       -> {"id":1,"ok":true,"durationMs":N}
//   {"cmd":"addListener","id":2,"channel":"c1","listener":"k"} -> {"id":2,"ok":true,"offer":"<sdp>"}
//   {"cmd":"answer","id":3,"channel":"c1","listener":"k","sdp":"<sdp>"}
//   {"cmd":"candidate","id":4,"channel":"c1","listener":"k","candidate":"candidate:...","sdpMLineIndex":0,"sdpMid":"0"}
//   {"cmd":"removeListener","id":5,"channel":"c1","listener":"k"}
//   {"cmd":"play"|"pause"|"stop","id":6,"channel":"c1"}   {"cmd":"seek","id":7,"channel":"c1","positionMs":N}
// Failures: {"id":N,"ok":false,"error":"..."}; a line without a usable id gets the same without "id".
// Replies may come out of order (an offer answers when it is ready): match them by id.
// Events: {"event":"ended","channel":"c1"}, {"event":"error","channel":"c1","error":"..."}.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "rtc/signalling.h"

namespace media_sender {

enum class Verb { load, add_listener, answer, candidate, remove_listener, play, pause, seek, stop };

struct Command {
    std::int64_t id = 0;
    Verb verb = Verb::play;
    std::string channel;
    std::string listener;                 // addListener, answer, candidate, removeListener
    std::string file;                     // load: an absolute path
    std::uint32_t bitrate = 128000;       // load: Opus bits per second
    int channels = 2;                     // load: 1 or 2
    std::int64_t position_ms = 0;         // load (optional), seek
    std::string sdp;                      // answer
    rtc::IceCandidateInit candidate;      // candidate
};

struct ParseError {
    std::optional<std::int64_t> id;  // when the line had a usable one
    std::string text;
};

std::variant<Command, ParseError> parse_command(std::string_view line);

// Reply lines (without the newline).
std::string ok_reply(std::int64_t id, nlohmann::json fields = nlohmann::json::object());
std::string error_reply(std::optional<std::int64_t> id, const std::string& text);
std::string event_line(const std::string& event, const std::string& channel,
                       const std::optional<std::string>& error = std::nullopt);

}  // namespace media_sender
