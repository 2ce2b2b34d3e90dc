#pragma once
// The media process's command handling: a source per channel key, commands applied to them, and
// one reply line per input line. Runs on the thread that reads the input; sources write their
// events through the same line writer from their own threads. An offer to a new listener takes a
// while (certificate, ICE gathering): it is made on a thread of its own and answered when ready,
// so the other channels' commands do not wait for it. Replies therefore come by id, not in order.
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media_sender/channel_source.h"
#include "media_sender/protocol.h"

namespace media_sender {

// Writes one line of output; safe to call from any thread.
using LineWriter = std::function<void(const std::string& line)>;

class MediaProcess {
public:
    MediaProcess(rtc::Configuration configuration, LineWriter write_line);
    ~MediaProcess();

    // Handles one input line and writes its reply.
    void handle_line(std::string_view line);

private:
    base::Result<nlohmann::json> execute(const Command& command);
    void offer_to_listener(const Command& command, std::shared_ptr<ChannelSource> source);

    const rtc::Configuration configuration_;
    const LineWriter write_line_;
    // Input thread only. An offer in the making holds its source until it is done.
    std::map<std::string, std::shared_ptr<ChannelSource>> channels_;
    std::vector<std::future<void>> offers_;  // input thread only; waited for on destruction
};

}  // namespace media_sender
