/*
 * Runs one GStreamer pipeline that turns a file into Opus packets and hands each packet to the
 * listeners' connections. open() builds the pipeline, pre-rolls it and only then installs the
 * event handler; play, pause and seek wait for the pipeline to settle before they return. The
 * appsink callbacks and the bus handler run on GStreamer's threads and meet the callers at mutex_.
 * Connections are copied or moved out under that lock and used or closed outside it, so a slow
 * connection does not block the shared state.
 */
#include "media_sender/platform/gst/gst_channel_source.h"

#include <chrono>
#include <vector>

#include <gst/app/gstappsink.h>

#include "base/log.h"

namespace media_sender {
namespace {

using namespace rtc::gst;

constexpr zlog::Logger kLog{"media_sender::source", "media"};
// Upper bound for every wait on a state change: in open(), after a seek and in change_state().
constexpr GstClockTime kPrerollWait = 10 * GST_SECOND;
// Bounds the wait for a packet that may not come, as after a seek to the very end of the track.
constexpr auto kFirstSampleWait = std::chrono::milliseconds(500);

// decodebin's audio pad goes to the converter; other streams (a cover picture) stay unlinked.
void on_decoded_pad(GstElement*, GstPad* pad, gpointer data) {
    // A pad that has not negotiated yet has no current caps, so the caps it could produce are
    // asked for instead.
    CapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
    const GstStructure* s = caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    if (!s || !g_str_has_prefix(gst_structure_get_name(s), "audio/")) return;
    ObjectPtr<GstPad> sink(gst_element_get_static_pad(static_cast<GstElement*>(data), "sink"));
    // The first audio stream wins: a second one finds the converter's sink already linked and is
    // left alone.
    if (!gst_pad_is_linked(sink.get())) gst_pad_link(pad, sink.get());
}

}  // namespace

base::Result<std::unique_ptr<ChannelSource>> ChannelSource::open(const SourceSettings& settings,
                                                                 std::int64_t position_ms, SourceEvent on_event) {
    return GstChannelSource::open(settings, position_ms, std::move(on_event));
}

base::Result<std::unique_ptr<ChannelSource>> GstChannelSource::open(const SourceSettings& settings,
                                                                    std::int64_t position_ms, SourceEvent on_event) {
    // GStreamer must be initialised before the first element is made.
    if (auto initialised = ensure_initialised(); !initialised) return base::fail(initialised.error());
    ObjectPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    ObjectPtr<GstElement> file = make_element("filesrc");
    ObjectPtr<GstElement> decoder = make_element("decodebin");
    ObjectPtr<GstElement> convert = make_element("audioconvert");
    ObjectPtr<GstElement> resample = make_element("audioresample");
    ObjectPtr<GstElement> format = make_element("capsfilter");
    ObjectPtr<GstElement> encoder = make_element("opusenc");
    ObjectPtr<GstElement> sink = make_element("appsink");
    if (!file || !decoder || !convert || !resample || !format || !encoder || !sink) {
        return base::fail("missing GStreamer elements (decodebin, audioconvert, audioresample, opusenc, appsink)");
    }
    g_object_set(file.get(), "location", settings.file.c_str(), nullptr);
    // Fixes what the encoder receives: a 44100 Hz mono file with channels = 2 is resampled to
    // 48000 Hz and converted to stereo before opusenc.
    CapsPtr raw(gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, 48000, "channels", G_TYPE_INT, settings.channels,
                                    nullptr));
    g_object_set(format.get(), "caps", raw.get(), nullptr);
    g_object_set(encoder.get(), "bitrate", static_cast<gint>(settings.bitrate), nullptr);
    // The sink waits on the clock for each packet: that is what paces the music in real time.
    g_object_set(sink.get(), "sync", TRUE, nullptr);
    // The listeners' pipelines use this same system clock, so a due time computed here can be
    // compared with their base times.
    ObjectPtr<GstClock> clock(gst_system_clock_obtain());
    gst_pipeline_use_clock(GST_PIPELINE(pipeline.get()), clock.get());

    gst_bin_add_many(GST_BIN(pipeline.get()), file.get(), decoder.get(), convert.get(), resample.get(), format.get(),
                     encoder.get(), sink.get(), nullptr);
    if (!gst_element_link(file.get(), decoder.get()) ||
        !gst_element_link_many(convert.get(), resample.get(), format.get(), encoder.get(), sink.get(), nullptr)) {
        return base::fail("cannot link the source pipeline");
    }
    // decodebin creates its pads only once it has looked at the data, so this link cannot be made
    // up front. The handler must be connected before the pipeline leaves NULL. The raw converter
    // pointer stays valid because the bin holds a reference.
    g_signal_connect(decoder.get(), "pad-added", G_CALLBACK(on_decoded_pad), convert.get());

    // Callbacks are attached before the first state change, so an early error lands in failure_.
    // With no handler yet, it is reported as the result of open() and not as an event.
    std::unique_ptr<GstChannelSource> source(new GstChannelSource(std::move(pipeline), std::move(sink), nullptr));
    // The lock ends with this lambda. The source's destructor takes the same mutex when open()
    // then returns.
    const auto failure = [&](const char* what) -> base::Result<std::unique_ptr<ChannelSource>> {
        std::lock_guard lock(source->mutex_);
        return base::fail(std::string(what) + (source->failure_ ? ": " + *source->failure_ : ""));
    };
    if (gst_element_set_state(source->pipeline_.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        return failure("cannot open the file");
    }
    // Going to PAUSED is normally asynchronous, so this is where pre-roll is awaited. Anything but
    // success counts as failure, including a file that has brought no packet to the sink after ten
    // seconds.
    if (gst_element_get_state(source->pipeline_.get(), nullptr, nullptr, kPrerollWait) != GST_STATE_CHANGE_SUCCESS) {
        return failure("cannot decode the file");
    }
    // Pre-roll already stands at the start, so position 0 needs no seek.
    if (position_ms > 0) {
        if (auto sought = source->seek(position_ms); !sought) return base::fail(sought.error());
    }
    std::lock_guard lock(source->mutex_);
    source->on_event_ = std::move(on_event);
    return std::unique_ptr<ChannelSource>(std::move(source));
}

// The callbacks keep a bare pointer to this object, which is why the destructor has to stop the
// pipeline first. No pre-roll callback is set: a packet held while paused reaches on_sample only
// once the pipeline plays.
GstChannelSource::GstChannelSource(ObjectPtr<GstElement> pipeline, ObjectPtr<GstElement> sink, SourceEvent on_event)
    : pipeline_(std::move(pipeline)), sink_(std::move(sink)), on_event_(std::move(on_event)) {
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = &GstChannelSource::on_eos;
    callbacks.new_sample = &GstChannelSource::on_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink_.get()), &callbacks, this, nullptr);
    ObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline_.get())));
    gst_bus_set_sync_handler(bus.get(), &GstChannelSource::on_bus_message, this, nullptr);
}

// Must not run with mutex_ held: stopping the pipeline waits for the streaming threads, and those
// may be waiting for mutex_ in on_sample or tell.
GstChannelSource::~GstChannelSource() {
    // Stops the streaming threads before the callbacks' target goes away.
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    ObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline_.get())));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    // Declared before the lock guard, so it is destroyed after it.
    std::map<std::string, std::shared_ptr<ListenerConnection>> listeners;
    std::lock_guard lock(mutex_);
    listeners.swap(listeners_);  // the connections close after the lock
}

std::int64_t GstChannelSource::duration_ms() const {
    gint64 duration = 0;
    if (!gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &duration) || duration < 0) return 0;
    // Nanoseconds to whole milliseconds, rounded down: 215040900000 gives 215040.
    return duration / GST_MSECOND;
}

base::Result<> GstChannelSource::play() {
    // Read before the state change, so that a packet sent while the change is still settling
    // already ends the wait below.
    const std::uint64_t before = samples_sent();
    if (auto played = change_state(GST_STATE_PLAYING, "play"); !played) return played;
    await_sample_after(before);
    return base::done();
}

std::uint64_t GstChannelSource::samples_sent() {
    std::lock_guard lock(mutex_);
    return samples_;
}

// A pause that finds the sink's pre-rolled packet still waiting leaves the sink running on the old
// clock times, and the music plays on: after play and seek, the first packet goes out before the
// next command is taken.
void GstChannelSource::await_sample_after(std::uint64_t before) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so a packet that went out earlier is not missed.
    // With before = 5, a count of 6 returns at once. A timeout is not an error: the command still
    // succeeds.
    sample_seen_.wait_for(lock, kFirstSampleWait, [&] { return samples_ != before; });
}

base::Result<> GstChannelSource::pause() { return change_state(GST_STATE_PAUSED, "pause"); }

base::Result<> GstChannelSource::seek(std::int64_t position_ms) {
    const std::int64_t duration = duration_ms();
    // With a known length of 180000, a request for 200000 becomes 180000. An unknown length is 0
    // and leaves the position as given.
    if (duration > 0 && position_ms > duration) position_ms = duration;
    const std::uint64_t before = samples_sent();
    // FLUSH discards what is queued from the old position, and ACCURATE asks for the exact
    // position over a faster, nearby one.
    if (!gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME,
                                 GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), position_ms * GST_MSECOND)) {
        return base::fail("seek: refused");
    }
    // The flushing seek re-prerolls the sink: settled before the next command.
    gst_element_get_state(pipeline_.get(), nullptr, nullptr, kPrerollWait);
    // While paused no packet goes out, so waiting for one would only cost the full timeout.
    if (GST_STATE_TARGET(pipeline_.get()) == GST_STATE_PLAYING) await_sample_after(before);
    return base::done();
}

// Only an outright failure is reported; a change still under way when the wait runs out counts as
// done. The stored failure_ text, if there is one, gives the cause.
base::Result<> GstChannelSource::change_state(GstState state, const char* what) {
    if (gst_element_set_state(pipeline_.get(), state) == GST_STATE_CHANGE_FAILURE) {
        return base::fail(std::string(what) + ": the pipeline refused");
    }
    // Waits for the change to complete, so the next command finds the pipeline settled.
    if (gst_element_get_state(pipeline_.get(), nullptr, nullptr, kPrerollWait) == GST_STATE_CHANGE_FAILURE) {
        std::lock_guard lock(mutex_);
        return base::fail(std::string(what) + ": the pipeline failed" + (failure_ ? ": " + *failure_ : ""));
    }
    return base::done();
}

base::Result<std::string> GstChannelSource::add_listener(const std::string& key, const rtc::Configuration& configuration) {
    // The sink's pad carries the encoder's Opus caps once pre-roll is done, and the new
    // connection's own source is set up with them.
    ObjectPtr<GstPad> pad(gst_element_get_static_pad(sink_.get(), "sink"));
    CapsPtr caps(gst_pad_get_current_caps(pad.get()));
    if (!caps) return base::fail("addListener: the source has no stream yet");
    auto created = ListenerConnection::create(configuration, caps.get());
    if (!created) return base::fail("addListener: " + created.error());
    // Creating the connection and gathering its candidates happen without the lock, so packets
    // keep flowing to the others. The connection joins the map only once its offer exists.
    auto offer = created.value()->offer();
    if (!offer) return base::fail("addListener: " + offer.error());
    std::shared_ptr<ListenerConnection> replaced = std::move(created.value());
    {
        std::lock_guard lock(mutex_);
        // For a new key the map first makes an empty entry, so the swap leaves null in replaced.
        listeners_[key].swap(replaced);
    }
    return offer;  // a replaced connection closes here, after the lock
}

// Returns a shared reference, so the connection outlives a removal or replacement by another
// thread while the caller uses it. Null means an unknown key.
std::shared_ptr<ListenerConnection> GstChannelSource::listener(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = listeners_.find(key);
    return found == listeners_.end() ? nullptr : found->second;
}

base::Result<> GstChannelSource::answer(const std::string& key, const std::string& sdp) {
    auto connection = listener(key);
    if (!connection) return base::fail("answer: unknown listener");
    if (auto set = connection->answer(sdp); !set) return base::fail("answer: " + set.error());
    return base::done();
}

base::Result<> GstChannelSource::add_candidate(const std::string& key, const rtc::IceCandidateInit& candidate) {
    auto connection = listener(key);
    if (!connection) return base::fail("candidate: unknown listener");
    if (auto added = connection->add_candidate(candidate); !added) return base::fail("candidate: " + added.error());
    return base::done();
}

base::Result<> GstChannelSource::remove_listener(const std::string& key) {
    std::shared_ptr<ListenerConnection> removed;
    {
        std::lock_guard lock(mutex_);
        const auto found = listeners_.find(key);
        if (found == listeners_.end()) return base::fail("removeListener: unknown listener");
        // Moved out first, so erasing destroys only an empty pointer under the lock. An on_sample
        // call that has already copied the connection may still send it one packet.
        removed = std::move(found->second);
        listeners_.erase(found);
    }
    return base::done();  // the connection closes here, after the lock
}

// Taking the handler out under the lock makes it fire once, even if the end and an error arrive
// together. It is called after the lock is released, so a slow handler does not hold up the other
// users of the mutex. Later errors still reach this method, but failure_ keeps the first one.
void GstChannelSource::tell(const std::string& event, const std::optional<std::string>& error) {
    SourceEvent handler;
    {
        std::lock_guard lock(mutex_);
        if (error && !failure_) failure_ = error;
        handler = std::exchange(on_event_, nullptr);
    }
    if (handler) handler(event, error);
}

// Runs on the streaming thread for each packet when it is due. Packets that cannot be timed are
// skipped with GST_FLOW_OK, because an error return would stop the stream.
GstFlowReturn GstChannelSource::on_sample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<GstChannelSource*>(data);
    handle::Owned<GstSample, gst_sample_unref> sample(gst_app_sink_pull_sample(sink));
    if (!sample) return GST_FLOW_OK;
    GstBuffer* packet = gst_sample_get_buffer(sample.get());
    const GstSegment* segment = gst_sample_get_segment(sample.get());
    if (!packet || !segment || !GST_BUFFER_PTS_IS_VALID(packet)) return GST_FLOW_OK;
    // The moment the sink was due to play the packet: base time plus running time. The base time
    // moves on by the time spent paused, so this follows the wall clock across pause and seek.
    const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(packet));
    // A packet outside the segment, such as one before the target of an accurate seek, has no
    // running time.
    if (!GST_CLOCK_TIME_IS_VALID(running)) return GST_FLOW_OK;
    // With base time 100 s and running time 5 s, the packet is due at 105 s. After a 3 s pause the
    // base time is 103 s, so the packet at 6 s is due at 109 s.
    const GstClockTime due = gst_element_get_base_time(self->pipeline_.get()) + running;
    std::vector<std::shared_ptr<ListenerConnection>> listeners;
    {
        std::lock_guard lock(self->mutex_);
        // Counted even without listeners, so play and seek do not sit out their timeout on an
        // empty channel.
        ++self->samples_;
        self->sample_seen_.notify_all();
        listeners.reserve(self->listeners_.size());
        // A copy of the references lets sending go on without the lock while listeners come and
        // go.
        for (const auto& [key, connection] : self->listeners_) listeners.push_back(connection);
    }
    for (const auto& connection : listeners) connection->send(packet, due);
    return GST_FLOW_OK;
}

void GstChannelSource::on_eos(GstAppSink*, gpointer data) {
    ZLOG(debug, kLog) << "track ended";
    static_cast<GstChannelSource*>(data)->tell("ended", std::nullopt);
}

// A sync handler runs on the thread that posts the message, so errors arrive without a main loop.
GstBusSyncReply GstChannelSource::on_bus_message(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* raw = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &raw, &debug);
        // The parsed error and debug text belong to the caller; these wrappers free them.
        ErrorPtr error(raw);
        GCharPtr details(debug);
        ZLOG(warn, kLog) << "source " << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << ": "
                         << error_text(error.get(), "?") << " (" << (details ? details.get() : "") << ")";
        static_cast<GstChannelSource*>(data)->tell("error", error_text(error.get(), "source failed"));
    }
    // Nothing reads this bus, so queued messages would pile up. Returning GST_BUS_DROP leaves the
    // message's reference to the handler, hence the unref.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

}  // namespace media_sender
