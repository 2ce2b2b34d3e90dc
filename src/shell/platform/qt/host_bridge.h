#pragma once
// The object each page of our origin talks to over QWebChannel. Calls come in through invoke();
// results, channel messages and host events go out as signals. Payloads are JSON text, or Base64
// for raw bytes, so nothing depends on how the channel converts Qt types.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "bridge/dispatcher.h"

namespace shell::qt {

class HostBridge : public QObject {
    Q_OBJECT
public:
    using PageUrl = std::function<QUrl()>;
    HostBridge(std::string window_label, PageUrl page_url, QObject* parent);

    void set_dispatcher(const bridge::Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
    // Host events go only to a page of our own origin.
    void emit_event(const QString& name, const QString& payload_json);

    // Main thread, when the main frame starts loading a new document (a navigation or a reload): the
    // calls and channels of the page that is going away are forgotten, so that a late reply or frame
    // never reaches the next page, whose numbering starts afresh.
    void begin_page() { generation_->fetch_add(1); }

    // True for pages served from the stored pages (our own origin).
    static bool is_own_origin(const QUrl& url);

public slots:
    void invoke(int call_id, const QString& command, const QString& args_json);

signals:
    // kind: "json", "bytes" (payload is Base64) or "error" (payload is the error text).
    void resolved(int callId, const QString& kind, const QString& payload);
    // kind: "json", "bytes", or "closed" once the host has let go of the channel (no payload).
    void channelMessage(int channelId, const QString& kind, const QString& payload);
    void hostEvent(const QString& name, const QString& payload);

private:
    bridge::ChannelPtr make_channel(const bridge::Json& handle);

    std::string window_label_;
    PageUrl page_url_;
    const bridge::Dispatcher* dispatcher_ = nullptr;
    // Counts the documents the main frame has shown; shared with channels, which may outlive us.
    std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Main thread: the channels the host holds for the page of generation channels_page_.
    std::map<int, std::weak_ptr<bridge::Channel>> channels_;
    std::uint64_t channels_page_ = 0;
};

}  // namespace shell::qt
