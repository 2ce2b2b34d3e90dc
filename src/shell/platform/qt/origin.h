#pragma once
// The application's own origin: the stored pages are served as zorvane://app/<path>.
#include <QString>
#include <QUrl>

namespace shell::qt {

inline constexpr char kAppScheme[] = "zorvane";
inline constexpr char kAppHost[] = "app";

inline bool is_app_origin(const QUrl& url) {
    return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

inline QUrl app_url(const QString& page) {
    return QUrl(QString("%1://%2/%3").arg(kAppScheme, kAppHost, page));
}

}  // namespace shell::qt
