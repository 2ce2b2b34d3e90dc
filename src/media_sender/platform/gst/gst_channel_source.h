#pragma once
// The channel's source as a pipeline of its own:
//   filesrc ! decodebin ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=N
//           ! opusenc ! appsink (sync)
// The pipeline clock paces the music; pause and seek are pipeline states and seek events.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gst/app/gstappsink.h>

#include "base/result.h"
#include "media_sender/channel_source.h"
#include "media_sender/platform/gst/listener_connection.h"

namespace media_sender {

class GstChannelSource final : public ChannelSource {
public:
    static base::Result<std::unique_ptr<ChannelSource>> open(const SourceSettings& settings, std::int64_t position_ms,
                                                             SourceEvent on_event);
    ~GstChannelSource() override;
    GstChannelSource(const GstChannelSource&) = delete;
    GstChannelSource& operator=(const GstChannelSource&) = delete;

    std::int64_t duration_ms() const override;
    base::Result<> play() override;
    base::Result<> pause() override;
    base::Result<> seek(std::int64_t position_ms) override;

    base::Result<std::string> add_listener(const std::string& key, const rtc::Configuration& configuration) override;
    base::Result<> answer(const std::string& key, const std::string& sdp) override;
    base::Result<> add_candidate(const std::string& key, const rtc::IceCandidateInit& candidate) override;
    base::Result<> remove_listener(const std::string& key) override;

private:
    GstChannelSource(rtc::gst::ObjectPtr<GstElement> pipeline, rtc::gst::ObjectPtr<GstElement> sink, SourceEvent on_event);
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
