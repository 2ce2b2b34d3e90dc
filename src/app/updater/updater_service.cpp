/*
 * Offers the updater to pages as four commands that all pass through run(), which turns each
 * result into an Outcome. A check first looks in prepared_ for an answer that prepare_check()
 * started earlier, and otherwise asks the updater directly.
 */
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

// Without a channel the three callbacks stay empty, which download() allows for by testing each
// before calling it.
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

void UpdaterService::register_commands(bridge::Registry& registry) {
    const bridge::ArgSpec progress{"onEvent", bridge::ArgKind::channel, true, "`onEvent` must be a channel"};
    // The handler captures op by value because it runs after the loop variable is gone.
    for (const std::string op : {"check", "download", "install", "download_and_install"}) {
        std::vector<bridge::ArgSpec> args;
        if (op == "download" || op == "download_and_install") args.push_back(progress);
        registry.add({"updater|" + op, std::move(args), bridge::RunsOn::blocking,
                      [this, op](const bridge::Args& a, const bridge::Caller&) { return run(op, a); }});
    }
}

void UpdaterService::prepare_check(runtime::Runtime& runtime) {
    if (self_update_ == SelfUpdate::off) return;
    // The job is started outside the lock; only storing its future needs the mutex. A newer
    // prepared check replaces an unused one.
    auto answer = runtime.blocking([this] { return updater_.check(); }).share();
    std::lock_guard lock(mutex_);
    prepared_ = Prepared{std::move(answer), std::chrono::steady_clock::now()};
}

UpdaterService::Checked UpdaterService::check() {
    std::optional<Prepared> prepared;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties prepared_ under the lock, so one caller at most gets the answer. A
        // stale one is dropped the same way.
        prepared.swap(prepared_);
    }
    // Age counts from the start of the check, not its end: after 9 seconds the prepared answer is
    // used, after 10 a new check runs. get() waits for a job still running, so the mutex is
    // released first.
    if (prepared && std::chrono::steady_clock::now() - prepared->started < kPreparedFor) return prepared->answer.get();
    return updater_.check();
}

Outcome UpdaterService::run(const std::string& op, const bridge::Args& args) {
    if (op == "check") {
        if (self_update_ == SelfUpdate::off) return Outcome::null();
        auto checked = check();
        if (!checked) {
            ZLOG(warn, kUpdaterLog) << "check failed: " << checked.error();
            return Outcome::error(checked.error());
        }
        return checked.value() ? Outcome::value(to_json(*checked.value())) : Outcome::null();
    }
    const bool download = op == "download" || op == "download_and_install";
    const bool install = op == "install" || op == "download_and_install";
    if (self_update_ == SelfUpdate::off) return Outcome::error("updater|" + op + ": updates come from the package manager");
    if (download) {
        const bridge::ChannelPtr channel = args.has("onEvent") ? args.channel("onEvent") : nullptr;
        // A failed download returns here, so download_and_install does not go on to install a
        // package left from an earlier download.
        if (auto done = updater_.download(progress_to(channel)); !done) return Outcome::error(done.error());
    }
    if (install) {
        if (auto done = updater_.install(); !done) return Outcome::error(done.error());
        // end_process_ is attached only to a successful install; after a failure the program keeps
        // running.
        return Outcome::null().followed_by(end_process_);
    }
    return Outcome::null();
}

}  // namespace updater
