/*
 * Turns each input line into one command, applies it to the source stored under the command's
 * channel key and writes the reply. Commands run through execute() on the calling thread, except
 * that adding a listener to a known channel becomes an async task that writes its own reply. The
 * tasks never touch channels_ or offers_, so neither needs a lock; a task reaches its source
 * through its own shared_ptr.
 */
#include "media_sender/media_process.h"

#include <chrono>
#include <variant>

namespace media_sender {

MediaProcess::MediaProcess(rtc::Configuration configuration, LineWriter write_line)
    : configuration_(std::move(configuration)), write_line_(std::move(write_line)) {}

MediaProcess::~MediaProcess() {
    // The tasks use this object's configuration and writer, so they must finish before the members
    // go.
    for (auto& offer : offers_) offer.wait();
}

void MediaProcess::handle_line(std::string_view line) {
    auto parsed = parse_command(line);
    if (auto* error = std::get_if<ParseError>(&parsed)) {
        write_line_(error_reply(error->id, error->text));
        return;
    }
    const Command& command = std::get<Command>(parsed);
    // Drops only finished tasks: destroying the future of an unfinished async task would block
    // this thread until the offer was made.
    std::erase_if(offers_, [](const std::future<void>& offer) {
        return offer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    // An unknown channel falls through to execute(), which replies "unknown channel".
    if (command.verb == Verb::add_listener) {
        if (const auto found = channels_.find(command.channel); found != channels_.end()) {
            offer_to_listener(command, found->second);
            return;
        }
    }
    auto result = execute(command);
    write_line_(result ? ok_reply(command.id, std::move(result.value())) : error_reply(command.id, result.error()));
}

void MediaProcess::offer_to_listener(const Command& command, std::shared_ptr<ChannelSource> source) {
    // The command is copied because the caller's one dies when handle_line returns.
    offers_.push_back(std::async(std::launch::async, [this, command, source = std::move(source)] {
        auto offer = source->add_listener(command.listener, configuration_);
        write_line_(offer ? ok_reply(command.id, {{"offer", offer.value()}}) : error_reply(command.id, offer.error()));
    }));
}

base::Result<nlohmann::json> MediaProcess::execute(const Command& command) {
    using nlohmann::json;
    const auto done = [](const base::Result<>& result) -> base::Result<json> {
        if (!result) return base::fail(result.error());
        return json::object();
    };

    if (command.verb == Verb::load) {
        // The old source goes before the new one opens, so a failed load leaves the channel
        // without a source.
        channels_.erase(command.channel);  // a new track replaces the channel's source
        auto opened = ChannelSource::open(
            {command.file, command.bitrate, command.channels}, command.position_ms,
            [write = write_line_, channel = command.channel](const std::string& event, const std::optional<std::string>& error) {
                write(event_line(event, channel, error));
            });
        if (!opened) return base::fail("load: " + opened.error());
        const std::int64_t duration = opened.value()->duration_ms();
        channels_[command.channel] = std::move(opened.value());
        return json{{"durationMs", duration}};
    }
    if (command.verb == Verb::stop) {
        // An offer still in the making keeps the source alive past this erase.
        if (channels_.erase(command.channel) == 0) return base::fail("stop: unknown channel");
        return json::object();
    }

    const auto found = channels_.find(command.channel);
    if (found == channels_.end()) return base::fail("unknown channel");
    ChannelSource* channel = found->second.get();
    switch (command.verb) {
    case Verb::answer: return done(channel->answer(command.listener, command.sdp));
    case Verb::candidate: return done(channel->add_candidate(command.listener, command.candidate));
    case Verb::remove_listener: return done(channel->remove_listener(command.listener));
    case Verb::play: return done(channel->play());
    case Verb::pause: return done(channel->pause());
    case Verb::seek: return done(channel->seek(command.position_ms));
    case Verb::load:
    case Verb::stop:
    case Verb::add_listener: break;  // handled above
    }
    return base::fail("unknown command");
}

}  // namespace media_sender
