#include "ui/bytemarks.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QString>
#include <algorithm>

namespace tolv {

void drawByteMark(QPainter& p, const QRectF& cells, std::string_view mark, const QColor& color,
                  const QFont& markFont) {
    // A boxed name, drawn here rather than taken from a font: no font has them all.
    const QRectF box = cells.adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(color, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 2.0, 2.0);
    p.setFont(markFont);
    p.drawText(box, Qt::AlignCenter,
               QString::fromLatin1(mark.data(), static_cast<qsizetype>(mark.size())));
}

QFont byteMarkFont(const QFont& font, int lineHeight) {
    // Mark names fill about two thirds of a line, in a bold face so they stay legible small.
    QFont mark = font;
    mark.setPixelSize(std::max(6, lineHeight * 2 / 3));
    mark.setBold(true);
    mark.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    return mark;
}

}  // namespace tolv
