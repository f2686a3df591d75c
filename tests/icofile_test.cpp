// The icon group of the Windows executable, checked by reading the .ico file back.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include "support/app.h"
#include "ui/glyphs.h"
#include "ui/icofile.h"

namespace {

quint16 u16(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}
quint32 u32(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// The colour of pixel (x, y) of an image stored as the icon resource holds it.
QRgb pixel(const QByteArray& ico, quint32 offset, int size, int bits, int x, int y) {
    const quint32 colours = u32(ico, offset + 32);
    const int stride = ((size * bits + 31) / 32) * 4;
    const qsizetype row = offset + 40 + 4 * colours + qsizetype(stride) * (size - 1 - y);
    const auto byte = static_cast<uchar>(ico[row + x * bits / 8]);
    const int index = bits == 8 ? byte : (x % 2 == 0 ? byte >> 4 : byte & 0x0F);
    const qsizetype quad = offset + 40 + 4 * index;
    return qRgb(static_cast<uchar>(ico[quad + 2]), static_cast<uchar>(ico[quad + 1]),
                static_cast<uchar>(ico[quad]));
}

int distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
           std::abs(qBlue(a) - qBlue(b));
}

TEST(IcoFile, ThreeImagesOfTheWindowIcon) {
    testsupport::app();
    const QImage source = tolv::windowIconImage();
    const QByteArray ico = tolv::icoFile(source);
    ASSERT_GE(ico.size(), 6 + 3 * 16);
    EXPECT_EQ(u16(ico, 0), 0);
    EXPECT_EQ(u16(ico, 2), 1);  // icon, not cursor
    ASSERT_EQ(u16(ico, 4), 3);

    const struct {
        int size, bits, colourCount;
    } expected[] = {{32, 4, 16}, {32, 8, 0}, {48, 8, 0}};
    quint32 next = 6 + 3 * 16;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const qsizetype entry = 6 + 16 * i;
        EXPECT_EQ(static_cast<uchar>(ico[entry]), expected[i].size);
        EXPECT_EQ(static_cast<uchar>(ico[entry + 1]), expected[i].size);
        EXPECT_EQ(static_cast<uchar>(ico[entry + 2]), expected[i].colourCount);
        EXPECT_EQ(u16(ico, entry + 6), expected[i].bits);
        const quint32 bytes = u32(ico, entry + 8);
        const quint32 offset = u32(ico, entry + 12);
        ASSERT_EQ(offset, next);  // images follow one another without gaps
        next += bytes;
        ASSERT_LE(next, static_cast<quint32>(ico.size()));

        EXPECT_EQ(u32(ico, offset), 40u);
        EXPECT_EQ(u32(ico, offset + 4), static_cast<quint32>(expected[i].size));
        EXPECT_EQ(u32(ico, offset + 8), static_cast<quint32>(2 * expected[i].size));
        EXPECT_EQ(u16(ico, offset + 14), expected[i].bits);
        EXPECT_EQ(u32(ico, offset + 32), 1u << expected[i].bits);

        // The pictures are the window icon's: the 48-pixel one matches it exactly, the smaller
        // ones roughly, with its colours reduced to the palette.
        const QImage scaled = source.scaled(expected[i].size, expected[i].size,
                                            Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const int tolerance = expected[i].size == 48 ? 0 : expected[i].bits == 8 ? 40 : 200;
        for (const QPoint p : {QPoint(5, 5), QPoint(expected[i].size / 2, expected[i].size / 2),
                               QPoint(expected[i].size - 3, expected[i].size / 3)}) {
            EXPECT_LE(distance(pixel(ico, offset, expected[i].size, expected[i].bits, p.x(), p.y()),
                               scaled.pixel(p)),
                      tolerance)
                << p.x() << "," << p.y();
        }
    }
    EXPECT_EQ(next, static_cast<quint32>(ico.size()));
}

// Qt's own reader, where its ICO plugin is installed, finds the same three images.
TEST(IcoFile, ReadableByQt) {
    testsupport::app();
    QByteArray ico = tolv::icoFile(tolv::windowIconImage());
    QBuffer buffer(&ico);
    QImageReader reader(&buffer, "ico");
    if (!reader.canRead())
        GTEST_SKIP() << "no ICO image plugin";
    EXPECT_EQ(reader.imageCount(), 3);
    const QImage last = [&] {
        reader.jumpToImage(2);
        return reader.read();
    }();
    EXPECT_EQ(last.size(), QSize(48, 48));
}

}  // namespace
