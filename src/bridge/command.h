#pragma once
// Engine-neutral command bridge: the table of host commands, typed argument decoding and the
// outcome a command hands back to the page. The shell's transport turns page messages into calls
// of Dispatcher (dispatcher.h); commands never see the transport or raw JSON arguments.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/result.h"

namespace bridge {

inline constexpr zlog::Logger kBridgeLog{"app_lib::bridge", "bridge"};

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
    // The producer is done: messages sent but not yet delivered are dropped, so none arrives after
    // this returns. Nothing is sent afterwards. (A channel that delivers at once has nothing to drop.)
    virtual void close() {}
};
using ChannelPtr = std::shared_ptr<Channel>;

// `json` takes any value as it came; the others insist on their JSON type (a channel on a handle the
// transport resolves).
enum class ArgKind { text, number, boolean, json, channel };

struct ArgSpec {
    std::string key;
    ArgKind kind;
    // An optional key may be left out (or sent as null, for a channel).
    bool optional = false;
    // The rejection when the key is missing or of another kind, after "<command>: "; empty for the
    // standard texts.
    std::string rejection = {};
};

// Decoded arguments: every required key the command lists is present with the listed kind; an
// optional one is present when the page sent it (has()).
class Args {
public:
    bool has(std::string_view key) const { return values_.find(key) != values_.end(); }
    const std::string& text(std::string_view key) const { return get<std::string>(key); }
    double number(std::string_view key) const { return get<double>(key); }
    bool boolean(std::string_view key) const { return get<bool>(key); }
    const Json& json(std::string_view key) const { return get<Json>(key); }
    const ChannelPtr& channel(std::string_view key) const { return get<ChannelPtr>(key); }

    void set_text(std::string key, std::string value) { values_[std::move(key)] = std::move(value); }
    void set(std::string key, double value) { values_[std::move(key)] = value; }
    void set(std::string key, bool value) { values_[std::move(key)] = value; }
    void set(std::string key, Json value) { values_[std::move(key)] = std::move(value); }
    void set(std::string key, ChannelPtr value) { values_[std::move(key)] = std::move(value); }

private:
    using Value = std::variant<std::string, double, bool, Json, ChannelPtr>;
    template <typename T>
    const T& get(std::string_view key) const {
        auto it = values_.find(key);
        const T* value = it == values_.end() ? nullptr : std::get_if<T>(&it->second);
        if (!value) throw std::logic_error("argument not decoded: " + std::string(key));
        return *value;
    }

    std::map<std::string, Value, std::less<>> values_;
};

// What a command resolves or rejects with.
class Outcome {
public:
    static Outcome value(Json v) { return Outcome(std::move(v)); }
    static Outcome null() { return Outcome(Json(nullptr)); }
    static Outcome bytes(Bytes b) { return Outcome(std::move(b)); }
    static Outcome error(std::string text) { return Outcome(Error{std::move(text)}); }

    // Runs on the main thread right after the page has been given this outcome (ending the process
    // after an install, for one).
    Outcome followed_by(std::function<void()> task) && {
        after_reply_ = std::move(task);
        return std::move(*this);
    }
    std::function<void()> take_after_reply() { return std::exchange(after_reply_, nullptr); }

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
    std::function<void()> after_reply_;
};

// Who made the call: the label of the window whose page invoked the command.
struct Caller {
    std::string window_label;
};

// `async` runs on the runtime's workers, `blocking` on its pool for network and disk work.
enum class RunsOn { main_thread, async, blocking };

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

// Decodes `args` against the command's list. On the first missing or ill-typed key the error is
// the rejection text, which names the command and the key.
base::Result<Args> decode_args(const Command& command, const Json& args, const ChannelResolver& resolve_channel);

}  // namespace bridge
