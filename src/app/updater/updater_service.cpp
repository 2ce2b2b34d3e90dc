#include "app/updater/updater_service.h"

#include "base/log.h"

namespace updater {
namespace {

using bridge::Json;
using bridge::Outcome;

Json to_json(const UpdateInfo& info) {
    return Json{{"version", info.version},
                {"currentVersion", info.current_version},
                {"body", info.notes.empty() ? Json(nullptr) : Json(info.notes)},
                {"date", info.date.empty() ? Json(nullptr) : Json(info.date)}};
}

DownloadProgress progress_to(const bridge::ChannelPtr& channel) {
    if (!channel) return {};
    return DownloadProgress{
        [channel](std::optional<std::uint64_t> total) {
            channel->send_json({{"event", "Started"},
                                {"data", {{"contentLength", total ? Json(*total) : Json(nullptr)}}}});
        },
        [channel](std::size_t chunk) {
            channel->send_json({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
        },
        [channel] { channel->send_json({{"event", "Finished"}}); },
    };
}

}  // namespace

bool UpdaterService::handle(const std::string& name, const Json& args, const bridge::Caller&,
                            const bridge::ChannelResolver& resolve_channel, bridge::Reply reply) {
    constexpr std::string_view kPrefix = "updater|";
    if (name.rfind(kPrefix, 0) != 0) return false;
    const std::string op = name.substr(kPrefix.size());
    const bool download = op == "download" || op == "download_and_install";
    const bool install = op == "install" || op == "download_and_install";
    if (op != "check" && !download && !install) return false;

    bridge::ChannelPtr channel;
    if (download && args.is_object() && args.contains("onEvent") && !args["onEvent"].is_null()) {
        channel = resolve_channel(args["onEvent"]);
        if (!channel) {
            reply(Outcome::error(name + ": `onEvent` must be a channel"));
            return true;
        }
    }

    runtime_.blocking([this, op, download, install, channel, reply = std::move(reply)] {
        if (op == "check") {
            auto checked = updater_.check();
            if (!checked) {
                ZLOG(warn, "app_lib::updater") << "[updater] check failed: " << checked.error();
                reply(Outcome::error(checked.error()));
            } else {
                reply(checked.value() ? Outcome::value(to_json(*checked.value())) : Outcome::null());
            }
            return;
        }
        if (download) {
            if (auto done = updater_.download(progress_to(channel)); !done) {
                reply(Outcome::error(done.error()));
                return;
            }
        }
        if (install) {
            if (auto done = updater_.install(); !done) {
                reply(Outcome::error(done.error()));
                return;
            }
        }
        reply(Outcome::null());
        if (install) end_process_();
    });
    return true;
}

}  // namespace updater
