// The executable's icon group as a Windows .ico file, drawn from the window icon: 32 x 32 in 16
// colours, 32 x 32 in 256 colours and 48 x 48 in 256 colours. The build writes it with
// tolvaroch-write-icon and the resource compiler puts it in as "MAINICON".
#pragma once

#include <QByteArray>
#include <QImage>

namespace tolv {

struct IcoImage {
    int size;      // width and height in pixels
    int bitCount;  // 4 (16 colours) or 8 (256 colours)
};

inline constexpr IcoImage kMainIconImages[] = {{32, 4}, {32, 8}, {48, 8}};

// `source` is scaled to each size and mapped to a palette: the 16 standard Windows colours for
// 4 bits, a palette of its own colours (at most 256) for 8 bits. Every pixel is opaque.
QByteArray icoFile(const QImage& source);

}  // namespace tolv
