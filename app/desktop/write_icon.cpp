// Writes the window icon as a PNG for the desktop entry, so the installed icon is the one the
// window draws and not a second copy to keep in step.
#include <QGuiApplication>
#include <cstdio>

#include "ui/glyphs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return tolv::windowIconImage().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
