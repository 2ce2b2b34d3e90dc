#pragma once
// The object each page of our origin talks to over QWebChannel. Calls come in through invoke();
// results, channel messages and host events go out as signals. Payloads are JSON text, or Base64
// for raw bytes, so nothing depends on how the channel converts Qt types.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>

#include "bridge/dispatcher.h"

namespace shell::qt {

class HostBridge : public QObject {
    Q_OBJECT
public:
    using PageUrl = std::function<QUrl()>;
    HostBridge(std::string window_label, PageUrl page_url, QObject* parent);

    void set_dispatcher(const bridge::Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
    void emit_event(const QString& name, const QString& payload_json) { emit hostEvent(name, payload_json); }

    // True for pages served from the stored pages (our own origin).
    static bool is_own_origin(const QUrl& url);

public slots:
    void invoke(int call_id, const QString& command, const QString& args_json);

signals:
    // kind: "json", "bytes" (payload is Base64) or "error" (payload is the error text).
    void resolved(int callId, const QString& kind, const QString& payload);
    void channelMessage(int channelId, const QString& kind, const QString& payload);
    void hostEvent(const QString& name, const QString& payload);

private:
    bridge::ChannelPtr make_channel(const bridge::Json& handle);

    std::string window_label_;
    PageUrl page_url_;
    const bridge::Dispatcher* dispatcher_ = nullptr;
};

}  // namespace shell::qt
