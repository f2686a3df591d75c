// Writes the window icon for the desktop: as a PNG for the Linux desktop entry, or, for a name
// ending in ".ico", as the Windows icon group that the executable carries. Either way the icon
// is the one the window draws and not a second copy to keep in step.
#include <QGuiApplication>
#include <QSaveFile>
#include <cstdio>

#include "ui/glyphs.h"
#include "ui/icofile.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png|OUT.ico\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!out.endsWith(QLatin1String(".ico"), Qt::CaseInsensitive))
        return tolv::windowIconImage().save(out) ? 0 : 1;
    QSaveFile file(out);
    const QByteArray bytes = tolv::icoFile(tolv::windowIconImage());
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()
               ? 0
               : 1;
}
