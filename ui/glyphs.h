// The pictures of the tool buttons and of the window, drawn at run time so the program carries
// no image files.
#pragma once

#include <QIcon>
#include <QImage>

namespace tolv {

enum class Glyph {
    Connector,  // spSS: interface settings
    Chip,       // spProg: start a run
    Cross,      // spCancal: cancel the run
};

inline constexpr int kGlyphWidth = 15;
inline constexpr int kGlyphHeight = 14;

// 30 x 14, 32 bits per pixel, fully opaque on a light background: the normal image on the left,
// the grey image shown while the button is disabled on the right.
QImage glyphStrip(Glyph which);

// The two halves of glyphStrip: the normal image for QIcon::Normal, the grey one for
// QIcon::Disabled. Needs a QGuiApplication.
QIcon glyphIcon(Glyph which);

// 48 x 48, opaque: a serial connector under a pulse line.
QImage windowIconImage();
// windowIconImage as an icon. Needs a QGuiApplication.
QIcon windowIcon();

}  // namespace tolv
