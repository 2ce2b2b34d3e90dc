#pragma once
// Downloads of the pages: saved into the configured folder, or where the user chooses, never opened;
// the page that started one hears its progress as "download-progress" host events.
#include <QString>

class QWebEngineDownloadRequest;

namespace shell::qt {

// Answers the profile's download request (accepts or cancels it before returning). `download_dir`
// empty: ask the user with a save dialog.
void save_download(QWebEngineDownloadRequest* request, const QString& download_dir);

}  // namespace shell::qt
