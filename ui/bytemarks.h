// How a byte without a glyph of its own (its byteMark name: STX, ETX, C1 codes ...) is drawn in
// the character cells it takes: a boxed name, the same in every view of log bytes (the log
// pane, the comparison of a wrong reply).
#pragma once

#include <QFont>
#include <string_view>

class QColor;
class QPainter;
class QRectF;

namespace tolv {

void drawByteMark(QPainter& p, const QRectF& cells, std::string_view mark, const QColor& color,
                  const QFont& markFont);
// The font of those marks for a text font and its line height.
QFont byteMarkFont(const QFont& font, int lineHeight);

}  // namespace tolv
