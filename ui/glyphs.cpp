#include "ui/glyphs.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QPolygon>

namespace tolv {

namespace {

const QColor kBackground(0xF0, 0xF0, 0xF0);

// Glyphs are drawn on whole pixels without antialiasing (at 15 x 14 pixels blurred edges look
// dirty); only the diagonal cross is smoothed, where stair steps would look worse.
void drawConnector(QPainter& p) {
    // Cable coming down from the top edge into the shell.
    p.fillRect(6, 0, 3, 5, QColor(0x40, 0x40, 0x40));
    p.fillRect(7, 0, 1, 5, QColor(0x80, 0x80, 0x80));
    // The shell, wide at the cable and narrow at the mating face. Drawn pixel by pixel: every
    // shell pixel with a neighbour outside the shell is outline, so the stepped sides stay
    // closed.
    const auto inShell = [](int x, int y) {
        if (y < 5 || y > 12)
            return false;
        const int inset = 1 + (y - 5) / 2;
        return x >= inset && x <= 14 - inset;
    };
    const QColor yellow(0xFF, 0xD8, 0x00);
    for (int y = 5; y <= 12; ++y) {
        for (int x = 0; x < kGlyphWidth; ++x) {
            if (!inShell(x, y))
                continue;
            const bool edge = !inShell(x - 1, y) || !inShell(x + 1, y) || !inShell(x, y - 1) ||
                              !inShell(x, y + 1);
            p.fillRect(x, y, 1, 1, edge ? QColor(Qt::black) : yellow);
        }
    }
    // Pin holes: one row of four, one of three.
    for (int x : {4, 6, 8, 10})
        p.fillRect(x, 7, 1, 1, Qt::black);
    for (int x : {5, 7, 9})
        p.fillRect(x, 10, 1, 1, Qt::black);
}

void drawChip(QPainter& p) {
    const QColor pin(0x00, 0x40, 0xFF);
    for (int x : {4, 6, 8, 10}) {
        p.fillRect(x, 6, 1, 2, pin);
        p.fillRect(x, 12, 1, 2, pin);
    }
    p.fillRect(3, 8, 9, 4, QColor(0xD0, 0x00, 0xD0));
    p.fillRect(4, 9, 1, 1, QColor(0xF8, 0x90, 0xF8));  // pin-1 dot
    // Arrow pointing down onto the chip.
    p.fillRect(7, 0, 1, 3, Qt::black);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(QPolygon({QPoint(4, 2), QPoint(11, 2), QPoint(7, 6)}));
}

void drawCross(QPainter& p) {
    QPen pen(QColor(0xE0, 0x00, 0x00), 2.5, Qt::SolidLine, Qt::SquareCap);
    p.setPen(pen);
    p.drawLine(QPointF(2.5, 2.0), QPointF(12.5, 12.0));
    p.drawLine(QPointF(12.5, 2.0), QPointF(2.5, 12.0));
}

QImage normalImage(Glyph which) {
    QImage img(kGlyphWidth, kGlyphHeight, QImage::Format_RGB32);
    img.fill(kBackground);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, which == Glyph::Cross);
    switch (which) {
        case Glyph::Connector:
            drawConnector(p);
            break;
        case Glyph::Chip:
            drawChip(p);
            break;
        case Glyph::Cross:
            drawCross(p);
            break;
    }
    return img;
}

// Disabled look: every drawn pixel becomes a mid-to-light grey by its brightness, the
// background stays, so the shape remains readable but clearly inactive.
QImage greyImage(const QImage& normal) {
    QImage img = normal.copy();
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = line[x];
            if ((c & 0xFFFFFF) == (kBackground.rgb() & 0xFFFFFF))
                continue;
            const int lum = (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
            const int g = 0x70 + lum * (0xD8 - 0x70) / 255;
            line[x] = qRgb(g, g, g);
        }
    }
    return img;
}

}  // namespace

QImage glyphStrip(Glyph which) {
    const QImage normal = normalImage(which);
    const QImage grey = greyImage(normal);
    QImage strip(2 * kGlyphWidth, kGlyphHeight, QImage::Format_RGB32);
    strip.fill(kBackground);
    QPainter p(&strip);
    p.drawImage(0, 0, normal);
    p.drawImage(kGlyphWidth, 0, grey);
    p.end();
    return strip;
}

QIcon glyphIcon(Glyph which) {
    const QImage strip = glyphStrip(which);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(strip.copy(0, 0, kGlyphWidth, kGlyphHeight)), QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(strip.copy(kGlyphWidth, 0, kGlyphWidth, kGlyphHeight)),
                   QIcon::Disabled);
    return icon;
}

QImage windowIconImage() {
    QImage img(48, 48, QImage::Format_RGB32);
    img.fill(QColor(0x1C, 0x2E, 0x4A));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);

    QLinearGradient sky(0, 0, 0, 48);
    sky.setColorAt(0.0, QColor(0x2A, 0x4A, 0x78));
    sky.setColorAt(1.0, QColor(0x12, 0x1E, 0x34));
    p.fillRect(0, 0, 48, 48, sky);

    // Pulse line: the bits going over the wire.
    QPainterPath pulse;
    pulse.moveTo(3, 16);
    pulse.lineTo(9, 16);
    pulse.lineTo(9, 6);
    pulse.lineTo(17, 6);
    pulse.lineTo(17, 16);
    pulse.lineTo(22, 16);
    pulse.lineTo(22, 6);
    pulse.lineTo(27, 6);
    pulse.lineTo(27, 16);
    pulse.lineTo(36, 16);
    pulse.lineTo(36, 6);
    pulse.lineTo(40, 6);
    pulse.lineTo(40, 16);
    pulse.lineTo(45, 16);
    p.setPen(QPen(QColor(0x40, 0xFF, 0x70), 2.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(pulse);

    // D-sub shell: metal flange with the yellow connector body, nine pins.
    p.setPen(QPen(QColor(0x10, 0x10, 0x10), 1.5));
    p.setBrush(QColor(0xB8, 0xC0, 0xC8));
    p.drawRoundedRect(QRectF(2.5, 23.5, 43, 21), 3, 3);
    p.setBrush(QColor(0x50, 0x58, 0x60));
    p.drawEllipse(QPointF(7, 34), 2.5, 2.5);
    p.drawEllipse(QPointF(41, 34), 2.5, 2.5);
    QPainterPath body;
    body.moveTo(11.5, 26.5);
    body.lineTo(36.5, 26.5);
    body.lineTo(33.5, 41.5);
    body.lineTo(14.5, 41.5);
    body.closeSubpath();
    p.setBrush(QColor(0xFF, 0xD0, 0x20));
    p.drawPath(body);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0x20, 0x20));
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(16 + i * 4, 31), 1.4, 1.4);
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(18 + i * 4, 37), 1.4, 1.4);
    p.end();
    return img;
}

QIcon windowIcon() {
    return QIcon(QPixmap::fromImage(windowIconImage()));
}

}  // namespace tolv
