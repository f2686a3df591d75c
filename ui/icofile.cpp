/*
 * Turns one source picture into the bytes of a Windows icon file, held in memory. Each entry of
 * kMainIconImages is first rendered to a complete image block, since the directory in front has to
 * state each block's size and offset. The directory and then the blocks are written in that same
 * order. Numbers go out little-endian through put16 and put32, whatever the byte order of the
 * machine it runs on.
 */
#include "ui/icofile.h"

#include <QVector>
#include <QtEndian>

namespace tolv {

namespace {

// The 16 colours every Windows display has, in the order of the classic VGA palette.
const QVector<QRgb>& standard16() {
    static const QVector<QRgb> colours = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
        qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
    };
    return colours;
}

void put16(QByteArray& out, int value) {
    const quint16 le = qToLittleEndian(static_cast<quint16>(value));
    out.append(reinterpret_cast<const char*>(&le), 2);
}

void put32(QByteArray& out, qint64 value) {
    const quint32 le = qToLittleEndian(static_cast<quint32>(value));
    out.append(reinterpret_cast<const char*>(&le), 4);
}

int rowBytes(int width, int bitCount) {
    // Rows are padded to whole 32-bit words, as the bitmap format demands: 48 pixels at 1 bit give
    // (48 + 31) / 32 = 2 words, so 8 bytes although 6 would hold the bits.
    return ((width * bitCount + 31) / 32) * 4;
}

// One image as the icon resource holds it: a BITMAPINFOHEADER with the height doubled for the
// mask, the palette, the colour rows bottom-up, then an all-opaque AND mask.
QByteArray iconImage(const QImage& source, IcoImage format) {
    const QImage scaled =
        source.convertToFormat(QImage::Format_RGB32)
            .scaled(format.size, format.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Without dithering each pixel simply takes a near palette colour, so flat areas stay flat at
    // these small sizes.
    const Qt::ImageConversionFlags flags = Qt::ThresholdDither | Qt::AvoidDither;
    const QImage indexed =
        format.bitCount == 4 ? scaled.convertToFormat(QImage::Format_Indexed8, standard16(), flags)
                             : scaled.convertToFormat(QImage::Format_Indexed8, flags);
    const int colours = 1 << format.bitCount;
    QVector<QRgb> palette = indexed.colorTable();
    // The 8-bit conversion may need fewer than 256 colours. The palette is filled up with black
    // because the header announces `colours` entries and a reader finds the pixels right after
    // that many.
    palette.resize(colours, qRgb(0, 0, 0));

    const int xorRow = rowBytes(format.size, format.bitCount);
    const int andRow = rowBytes(format.size, 1);
    QByteArray out;
    put32(out, 40);
    put32(out, format.size);
    put32(out, qint64{2} * format.size);
    put16(out, 1);
    put16(out, format.bitCount);
    put32(out, 0);  // BI_RGB
    put32(out, static_cast<qint64>(xorRow + andRow) * format.size);
    put32(out, 0);
    put32(out, 0);
    put32(out, colours);
    put32(out, 0);
    for (QRgb c : palette) {
        const char quad[4] = {static_cast<char>(qBlue(c)), static_cast<char>(qGreen(c)),
                              static_cast<char>(qRed(c)), 0};
        out.append(quad, 4);
    }
    for (int y = format.size - 1; y >= 0; --y) {
        QByteArray row(xorRow, '\0');
        const uchar* line = indexed.constScanLine(y);
        for (int x = 0; x < format.size; ++x) {
            if (format.bitCount == 8) {
                row[x] = static_cast<char>(line[x]);
            } else {
                // Two pixels share a byte, the left one in the high half: x = 4 and x = 5 both
                // land in byte 2, shifted by 4 and by 0.
                const int shift = (x % 2 == 0) ? 4 : 0;
                row[x / 2] = static_cast<char>(row[x / 2] | ((line[x] & 0x0F) << shift));
            }
        }
        out.append(row);
    }
    out.append(QByteArray(qsizetype{andRow} * format.size, '\0'));
    return out;
}

}  // namespace

QByteArray icoFile(const QImage& source) {
    constexpr int count = static_cast<int>(std::size(kMainIconImages));
    QByteArray images[count];
    for (int i = 0; i < count; ++i)
        images[i] = iconImage(source, kMainIconImages[i]);

    QByteArray out;
    put16(out, 0);
    put16(out, 1);  // icon
    put16(out, count);
    // The first block starts behind the 6-byte header and the 16-byte directory entries: 6 + 16 *
    // 3 = 54 for three images.
    qint64 offset = 6 + 16 * count;
    for (int i = 0; i < count; ++i) {
        const IcoImage format = kMainIconImages[i];
        out.append(static_cast<char>(format.size));
        out.append(static_cast<char>(format.size));
        out.append(static_cast<char>(format.bitCount == 4 ? 16 : 0));  // 0 means 256 and more
        out.append('\0');
        put16(out, 1);
        put16(out, format.bitCount);
        put32(out, images[i].size());
        put32(out, offset);
        offset += images[i].size();
    }
    for (const QByteArray& image : images)
        out.append(image);
    return out;
}

}  // namespace tolv
