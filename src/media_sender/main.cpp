// zorvane-media: the development service's channel-music sender. It reads commands from standard
// input and answers on standard output, one JSON object per line (media_sender/protocol.h), and
// ends when its input closes: it never outlives the service that started it.
//
//   zorvane-media [--ice-address ADDRESS]...
// Each --ice-address names a local address ICE gathers on; without one, every interface that is up.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "media_sender/media_process.h"

namespace {

constexpr std::size_t kMaxLine = 1 << 20;

int usage() {
    std::fputs("usage: zorvane-media [--ice-address ADDRESS]...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    rtc::Configuration configuration;  // no STUN or TURN: the service's listeners reach it directly
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--ice-address" && i + 1 < argc) configuration.local_addresses.emplace_back(argv[++i]);
        else return usage();
    }
    // A service killed outright cannot close our input in an orderly way; the kernel tells us instead.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGPIPE, SIG_IGN);

    std::mutex output_mutex;
    auto write_line = [&output_mutex](const std::string& line) {
        std::lock_guard lock(output_mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    {
        media_sender::MediaProcess process(configuration, write_line);
        for (std::string line; std::getline(std::cin, line);) {
            if (line.size() > kMaxLine) write_line(media_sender::error_reply(std::nullopt, "line too long"));
            else if (line.find_first_not_of(" \t\r") != std::string::npos) process.handle_line(line);
        }
    }  // every source and connection closes before the process ends
    return 0;
}
