#include "shell/platform/qt/host_bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>

#include "base/log.h"
#include "shell/platform/qt/origin.h"

namespace shell::qt {
namespace {

// Sends from any thread; the signal is raised on the main thread while the bridge still exists and
// still shows the page that made the channel.
class QtChannel final : public bridge::Channel {
public:
    using Generation = std::shared_ptr<std::atomic<std::uint64_t>>;
    QtChannel(QPointer<HostBridge> bridge, int id, Generation generation)
        : bridge_(std::move(bridge)), id_(id), generation_(std::move(generation)), page_(generation_->load()) {}

    void send_json(const bridge::Json& message) override {
        post("json", QString::fromStdString(message.dump(-1, ' ', false, bridge::Json::error_handler_t::replace)));
    }
    void send_bytes(bridge::Bytes message) override {
        QByteArray raw(reinterpret_cast<const char*>(message.data()), static_cast<qsizetype>(message.size()));
        post("bytes", QString::fromLatin1(raw.toBase64()));
    }
    // The host holds the channel no more: the page may forget it once the messages sent before
    // have arrived.
    ~QtChannel() override { close(); }
    bool open() const override { return open_->load() && generation_->load() == page_; }
    // A stopped stream's pictures still queued are dropped at delivery; only the closing notice,
    // queued after them, still reaches the page.
    void close() override {
        if (!open()) return;
        post("closed", QString(), Delivery::closing);
        open_->store(false);
    }

private:
    enum class Delivery { message, closing };

    void post(const char* kind, QString payload, Delivery delivery = Delivery::message) {
        if (!open()) return;
        auto* app = QCoreApplication::instance();
        if (!app) return;
        // The QPointer is only read on the main thread, where the bridge lives.
        QMetaObject::invokeMethod(
            app,
            [bridge = bridge_, id = id_, kind = QString::fromLatin1(kind), payload = std::move(payload),
             open = open_, generation = generation_, page = page_, closing = delivery == Delivery::closing]() mutable {
                if (!bridge || generation->load() != page) {
                    open->store(false);
                    return;
                }
                if (!closing && !open->load()) return;
                emit bridge->channelMessage(id, kind, payload);
            },
            Qt::QueuedConnection);
    }

    QPointer<HostBridge> bridge_;
    int id_;
    Generation generation_;
    std::uint64_t page_;  // the generation of the page that made the channel
    // Shared with queued sends, which may outlive this object.
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace

HostBridge::HostBridge(std::string window_label, PageUrl page_url, QObject* parent)
    : QObject(parent), window_label_(std::move(window_label)), page_url_(std::move(page_url)) {}

bool HostBridge::is_own_origin(const QUrl& url) { return is_app_origin(url); }

bridge::ChannelPtr HostBridge::make_channel(const bridge::Json& handle) {
    if (!handle.is_object()) return nullptr;
    auto it = handle.find("__zorvaneChannel__");
    if (it == handle.end() || !it->is_number_integer()) return nullptr;
    const int id = it->get<int>();
    // One host object per page channel, however many calls it is passed to: it is closed only when
    // the last holder lets go.
    const std::uint64_t page = generation_->load();
    if (page != channels_page_) {
        channels_.clear();
        channels_page_ = page;
    }
    std::erase_if(channels_, [](const auto& entry) { return entry.second.expired(); });
    if (auto live = channels_[id].lock()) return live;
    auto channel = std::make_shared<QtChannel>(QPointer<HostBridge>(this), id, generation_);
    channels_[id] = channel;
    return channel;
}

void HostBridge::emit_event(const QString& name, const QString& payload_json) {
    if (is_own_origin(page_url_())) emit hostEvent(name, payload_json);
}

void HostBridge::invoke(int call_id, const QString& command, const QString& args_json) {
    const std::string name = command.toStdString();
    if (!is_own_origin(page_url_())) {
        ZLOG(warn, bridge::kBridgeLog) << "refused " << name << " from " << page_url_().toString().toStdString();
        emit resolved(call_id, "error", QString("command %1 refused: this page's origin may not call the host").arg(command));
        return;
    }
    bridge::Json args = bridge::Json::parse(args_json.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) {
        emit resolved(call_id, "error", QString("command %1: arguments are not valid JSON").arg(command));
        return;
    }
    if (!dispatcher_) {
        emit resolved(call_id, "error", QString("command %1 not found").arg(command));
        return;
    }
    QPointer<HostBridge> self(this);
    const std::uint64_t page = generation_->load();
    dispatcher_->dispatch(
        name, args, bridge::Caller{window_label_},
        [this](const bridge::Json& handle) { return make_channel(handle); },
        [self, call_id, page](bridge::Outcome outcome) {
            // The window or its page went away before the command finished.
            if (!self || self->generation_->load() != page) return;
            if (!outcome.ok()) {
                emit self->resolved(call_id, "error", QString::fromStdString(outcome.error_text()));
            } else if (outcome.is_bytes()) {
                const auto& bytes = outcome.byte_value();
                QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
                emit self->resolved(call_id, "bytes", QString::fromLatin1(raw.toBase64()));
            } else {
                emit self->resolved(
                    call_id, "json",
                    QString::fromStdString(outcome.json().dump(-1, ' ', false, bridge::Json::error_handler_t::replace)));
            }
        });
}

}  // namespace shell::qt
