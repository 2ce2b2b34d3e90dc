/*
 * Decides where a page's download is written and keeps that page informed. A request is first tied
 * to the window showing the page, then given a cleaned name and a target path, and only then
 * accepted. From there the request's own signals drive the reports, which go out as JSON events
 * through the window.
 */
#include "shell/platform/qt/downloads.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <memory>

#include "base/log.h"
#include "shell/download_names.h"
#include "shell/platform/qt/origin.h"
#include "shell/platform/qt/qt_window.h"

namespace shell::qt {
namespace {

// Progress events at most this often; the last one of a download is always sent.
constexpr qint64 kProgressIntervalMs = 150;

// The default covers both a request not yet accepted and one in progress.
const char* state_name(QWebEngineDownloadRequest::DownloadState state) {
    switch (state) {
        case QWebEngineDownloadRequest::DownloadCompleted: return "done";
        case QWebEngineDownloadRequest::DownloadCancelled: return "cancelled";
        case QWebEngineDownloadRequest::DownloadInterrupted: return "failed";
        default: return "progress";
    }
}

// Null when the request has no page, the page is not of our origin, or its view is no QtWindow;
// the caller then cancels.
QtWindow* window_of(QWebEngineDownloadRequest* request) {
    QWebEnginePage* page = request->page();
    if (!page || !is_app_origin(page->url())) return nullptr;
    return dynamic_cast<QtWindow*>(QWebEngineView::forPage(page));
}

void report(QtWindow* window, QWebEngineDownloadRequest* request) {
    const QJsonObject progress{{"url", request->url().toString(QUrl::FullyEncoded)},
                               {"fileName", request->downloadFileName()},
                               {"receivedBytes", request->receivedBytes()},
                               {"totalBytes", request->totalBytes()},
                               {"state", state_name(request->state())}};
    window->emit_event("download-progress", QString::fromUtf8(QJsonDocument(progress).toJson(QJsonDocument::Compact)));
}

// Where the file goes, or an empty path when the user cancelled.
QString target_path(QtWindow* window, const QString& download_dir, const std::string& name) {
    // A configured folder is created on demand and an existing file is never picked. With the
    // dialog, the user chooses the path, so no number is added.
    if (!download_dir.isEmpty()) {
        QDir().mkpath(download_dir);
        return QString::fromStdString(unused_path(download_dir.toStdString(), name).string());
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return QFileDialog::getSaveFileName(window, QStringLiteral("Сохранить файл"),
                                        QDir(folder).filePath(QString::fromStdString(name)));
}

}  // namespace

void save_download(QWebEngineDownloadRequest* request, const QString& download_dir) {
    QtWindow* window = window_of(request);
    // Without a window there is nobody to report to, so this cancel is silent.
    if (!window || request->isSavePageDownload()) {
        request->cancel();
        return;
    }
    // The page's name for the file, else the one the response suggests.
    const QString suggested = request->downloadFileName().isEmpty() ? request->suggestedFileName() : request->downloadFileName();
    const QString path = target_path(window, download_dir, safe_file_name(suggested.toStdString()));
    // No signal is connected yet, so the page learns of the cancel only from this explicit report.
    if (path.isEmpty()) {
        request->cancel();
        report(window, request);
        return;
    }
    const QFileInfo target(path);
    // Folder and name have to be set before accept(), which fixes the target.
    request->setDownloadDirectory(target.absolutePath());
    request->setDownloadFileName(target.fileName());
    ZLOG(info, kShellLog) << "saving a download to " << path.toStdString();

    // The download can outlive its window; the pointer then turns null and the handlers below do
    // nothing.
    const QPointer<QtWindow> page_window(window);
    // Shared so that the handler's captured copy keeps the timer alive after this function
    // returns. With changes at 100 and 160 ms, the first is skipped and the second is sent.
    auto since_last = std::make_shared<QElapsedTimer>();
    since_last->start();
    QObject::connect(request, &QWebEngineDownloadRequest::receivedBytesChanged, request, [request, page_window, since_last] {
        if (!page_window || since_last->elapsed() < kProgressIntervalMs) return;
        since_last->restart();
        report(page_window, request);
    });
    // State changes bypass the interval, so the final state is reported even right after a
    // progress event.
    QObject::connect(request, &QWebEngineDownloadRequest::stateChanged, request, [request, page_window] {
        if (page_window) report(page_window, request);
    });
    request->accept();
    report(window, request);
}

}  // namespace shell::qt
