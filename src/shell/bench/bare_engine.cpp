// The engine on its own, as the reference for the host's memory: one window of the host's size
// showing a blank page, with whatever engine switches the environment carries and nothing else.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(1200, 800);
    view.setUrl(QUrl(QStringLiteral("about:blank")));
    view.show();
    return QApplication::exec();
}
