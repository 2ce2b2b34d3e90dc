#pragma once
// Engine-neutral command bridge: the table of host commands, typed argument decoding and the
// outcome a command hands back to the page. The shell's transport turns page messages into calls
// of Dispatcher (dispatcher.h); commands never see the transport or raw JSON arguments.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace bridge {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// A streaming channel the page created and passed as an argument. Safe to use from any thread.
// Messages sent after the page dropped the channel (or its page went away) are discarded.
class Channel {
public:
    virtual ~Channel() = default;
    // One onmessage call with a JSON value.
    virtual void send_json(const Json& message) = 0;
    // One onmessage call with an ArrayBuffer holding exactly these bytes.
    virtual void send_bytes(Bytes message) = 0;
    // False once the page side is gone; producers may stop early.
    virtual bool open() const = 0;
};
using ChannelPtr = std::shared_ptr<Channel>;

enum class ArgKind { text, channel };

struct ArgSpec {
    std::string key;
    ArgKind kind;
};

// Decoded arguments: every key the command lists is present with the listed kind.
class Args {
public:
    const std::string& text(std::string_view key) const;
    const ChannelPtr& channel(std::string_view key) const;

    void set_text(std::string key, std::string value) { texts_[std::move(key)] = std::move(value); }
    void set_channel(std::string key, ChannelPtr value) { channels_[std::move(key)] = std::move(value); }

private:
    std::map<std::string, std::string, std::less<>> texts_;
    std::map<std::string, ChannelPtr, std::less<>> channels_;
};

// What a command resolves or rejects with.
class Outcome {
public:
    static Outcome value(Json v) { return Outcome(std::move(v)); }
    static Outcome null() { return Outcome(Json(nullptr)); }
    static Outcome bytes(Bytes b) { return Outcome(std::move(b)); }
    static Outcome error(std::string text) { return Outcome(Error{std::move(text)}); }

    bool ok() const { return !std::holds_alternative<Error>(state_); }
    bool is_bytes() const { return std::holds_alternative<Bytes>(state_); }
    const Json& json() const { return std::get<Json>(state_); }
    const Bytes& byte_value() const { return std::get<Bytes>(state_); }
    const std::string& error_text() const { return std::get<Error>(state_).text; }

private:
    struct Error {
        std::string text;
    };
    explicit Outcome(std::variant<Json, Bytes, Error> state) : state_(std::move(state)) {}
    std::variant<Json, Bytes, Error> state_;
};

// Who made the call: the label of the window whose page invoked the command.
struct Caller {
    std::string window_label;
};

enum class RunsOn { main_thread, async };

using Handler = std::function<Outcome(const Args&, const Caller&)>;

struct Command {
    std::string name;
    std::vector<ArgSpec> args;
    RunsOn runs_on;
    Handler handler;
};

// Resolves the channel handle the transport put into the arguments.
using ChannelResolver = std::function<ChannelPtr(const Json& handle)>;

class Registry {
public:
    void add(Command command);
    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, Command, std::less<>> commands_;
};

// Decodes `args` against the command's list. On the first missing or ill-typed key the result is
// the rejection text, which names the command and the key.
std::variant<Args, std::string> decode_args(const Command& command, const Json& args,
                                            const ChannelResolver& resolve_channel);

}  // namespace bridge
