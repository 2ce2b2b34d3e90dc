#pragma once
// The music source of one voice channel: the file decoded and encoded to Opus once, paced in real
// time by the pipeline clock, and fanned out to every listener's connection:
//   filesrc ! decodebin ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=N
//           ! opusenc ! appsink (sync)
// Pause and seek are pipeline states and seek events; listeners' connections are not touched.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gst/app/gstappsink.h>

#include "base/result.h"
#include "media_sender/listener_connection.h"

namespace media_sender {

struct SourceSettings {
    std::string file;
    std::uint32_t bitrate = 128000;
    int channels = 2;
};

// Told on the source's own threads: "ended", or "error" with a text. At most one of them.
using SourceEvent = std::function<void(const std::string& event, const std::optional<std::string>& error)>;

class ChannelSource {
public:
    // Opens and pre-rolls the file (paused at `position_ms`).
    static base::Result<std::unique_ptr<ChannelSource>> open(const SourceSettings& settings, std::int64_t position_ms,
                                                             SourceEvent on_event);
    ~ChannelSource();
    ChannelSource(const ChannelSource&) = delete;
    ChannelSource& operator=(const ChannelSource&) = delete;

    // The length of the track; 0 when the file does not say.
    std::int64_t duration_ms() const;
    base::Result<> play();
    base::Result<> pause();
    base::Result<> seek(std::int64_t position_ms);

    // A new connection for `key` (replacing one of the same key); returns its offer.
    base::Result<std::string> add_listener(const std::string& key, const rtc::Configuration& configuration);
    base::Result<> answer(const std::string& key, const std::string& sdp);
    base::Result<> add_candidate(const std::string& key, const rtc::IceCandidateInit& candidate);
    base::Result<> remove_listener(const std::string& key);

private:
    ChannelSource(rtc::gst::ObjectPtr<GstElement> pipeline, rtc::gst::ObjectPtr<GstElement> sink, SourceEvent on_event);
    base::Result<> change_state(GstState state, const char* what);
    std::uint64_t samples_sent();
    void await_sample_after(std::uint64_t before);
    std::shared_ptr<ListenerConnection> listener(const std::string& key);
    void tell(const std::string& event, const std::optional<std::string>& error);

    static GstFlowReturn on_sample(GstAppSink* sink, gpointer data);
    static void on_eos(GstAppSink* sink, gpointer data);
    static GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data);

    const rtc::gst::ObjectPtr<GstElement> pipeline_;
    const rtc::gst::ObjectPtr<GstElement> sink_;  // also held by the pipeline
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ListenerConnection>> listeners_;  // guarded by mutex_
    SourceEvent on_event_;                  // guarded by mutex_; cleared once told
    std::optional<std::string> failure_;    // guarded by mutex_: the first pipeline error
    std::uint64_t samples_ = 0;             // guarded by mutex_: packets sent so far
    std::condition_variable sample_seen_;   // with mutex_: a packet went out
};

}  // namespace media_sender
