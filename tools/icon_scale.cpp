// Build step: writes the application icon at one of the icon theme's sizes, scaled down smoothly
// from the nearest larger source. Usage: icon_scale <source.png> <size> <output.png>
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: icon_scale <source.png> <size> <output.png>\n");
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    const int size = std::atoi(argv[2]);
    if (source.isNull() || size <= 0 || size > source.width() || size > source.height()) {
        std::fprintf(stderr, "icon_scale: cannot make a %s px icon from %s\n", argv[2], argv[1]);
        return 1;
    }
    const QImage scaled = source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                              .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32);
    if (!scaled.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "icon_scale: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
