/*
 * Binds the page's capture commands to their argument lists and threads, and holds the bodies of
 * the streaming ones. Start and stop change the session and channel inside one shared FrameStream;
 * the capture thread then pushes JPEGs into it, and the frame getters read the latest one back.
 * Start and the text frame getter report failure as "ERR:" text in an ordinary value.
 */
#include "capture/capture_commands.h"

#include <unistd.h>

#include "capture/capture_session.h"
#include "capture/frame_stream.h"
#include "capture/log.h"
#include "capture/sources.h"

namespace capture {

using bridge::ArgKind;
using bridge::Outcome;
using bridge::RunsOn;

namespace {

// The page's one frame stream, for the life of the process.
FrameStream& frame_stream() {
    // Built on the first call, which C++ makes thread-safe, so handlers running on different
    // threads all reach the same stream.
    static FrameStream stream;
    return stream;
}

bridge::Json sources_json(const std::vector<SourceRecord>& records) {
    auto list = bridge::Json::array();
    for (const auto& record : records) {
        list.push_back({{"id", record.id}, {"name", record.name}, {"thumbnail", ""},
                        {"source_type", record.source_type}});
    }
    return list;
}

}  // namespace

std::string start_screen_capture(CapturePlatform& platform, FrameStream& stream, const std::string& source_id,
                                 bridge::ChannelPtr on_frame) {
    // The old session is joined before the new channel is set; otherwise its last pictures could
    // reach the new page channel.
    stream.stop_active_capture();
    // Set before the session starts, because publish skips sending while there is no channel and
    // the first picture may come at once.
    stream.set_channel(std::move(on_frame));
    auto started = start_stream_capture(platform, to_internal_id(source_id), stream);
    if (!started) {
        // Closes the channel just set, so a failed start leaves neither a session nor an open
        // channel.
        stream.clear_channel();
        ZLOG(info, kLog) << "start failed: " << started.error();
        return "ERR:" + started.error();
    }
    stream.set_active_capture(std::move(started.value()));
    ZLOG(info, kLog) << "streaming " << source_id;
    return "OK:" + source_id;
}

void stop_screen_capture(FrameStream& stream) {
    // Closing first cuts the page off at once, without waiting for the join below. A picture still
    // being encoded can become the latest frame, but is not sent.
    stream.clear_channel();
    stream.stop_active_capture();
}

std::string screen_frame_data_url(const FrameStream& stream) {
    auto frame = stream.latest_frame();
    // Empty only until the first successful publish. Stopping does not reset it, so after a stop,
    // or early in a new capture, this yields the previous capture's last picture.
    if (!frame) return "ERR:no_frame_yet";
    return "data:image/jpeg;base64," + base64(*frame);
}

void register_commands(bridge::Registry& registry) {
    registry.add({"get_screen_sources", {}, RunsOn::main_thread, [](const bridge::Args&, const bridge::Caller&) {
                      const auto own_pid = static_cast<std::uint32_t>(getpid());
                      return Outcome::value(sources_json(list_sources(capture_platform(), own_pid)));
                  }});

    registry.add({"get_source_thumbnail", {{"sourceId", ArgKind::text}}, RunsOn::blocking,
                  [](const bridge::Args& args, const bridge::Caller&) {
                      try {
                          return Outcome::value(make_thumbnail(capture_platform(), args.text("sourceId")));
                      } catch (const std::exception& e) {
                          ZLOG(warn, kLog) << "thumbnail failed: " << e.what();
                          return Outcome::value("");
                      }
                  }});

    // Start and stop both run on the main thread: FrameStream locks single steps, not the whole
    // stop, set channel, start sequence.
    registry.add({"start_screen_capture", {{"sourceId", ArgKind::text}, {"onFrame", ArgKind::channel}},
                  RunsOn::main_thread, [](const bridge::Args& args, const bridge::Caller&) {
                      return Outcome::value(start_screen_capture(capture_platform(), frame_stream(),
                                                                 args.text("sourceId"), args.channel("onFrame")));
                  }});

    registry.add({"stop_screen_capture", {}, RunsOn::main_thread, [](const bridge::Args&, const bridge::Caller&) {
                      stop_screen_capture(frame_stream());
                      return Outcome::null();
                  }});

    registry.add({"get_screen_frame", {}, RunsOn::blocking, [](const bridge::Args&, const bridge::Caller&) {
                      try {
                          return Outcome::value(screen_frame_data_url(frame_stream()));
                      } catch (const std::exception&) {
                          return Outcome::value("ERR:task_join");
                      }
                  }});

    registry.add({"get_screen_frame_bin", {}, RunsOn::async, [](const bridge::Args&, const bridge::Caller&) {
                      // Before the first picture this answers with zero bytes, where
                      // get_screen_frame answers with error text.
                      return Outcome::bytes(frame_stream().latest_frame().value_or(Bytes{}));
                  }});

    // Offered to polling clients; it reports 0 whether or not a capture runs.
    registry.add({"capture_and_send_frame", {}, RunsOn::async,
                  [](const bridge::Args&, const bridge::Caller&) { return Outcome::value(0); }});
}

}  // namespace capture
