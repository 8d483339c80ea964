/*
 * Draws the editor's pictures in code. The play and stop glyphs start from a shared 15 x 15 face
 * painted pixel by pixel, and each adds a black mark. TransparentGlyph then turns the olive key
 * colour into alpha. The tool-bar images and the program icon are painted with QPainter on pixmaps
 * that start fully transparent.
 */
#include "editor/app/Glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace vorlak {

namespace {

constexpr int kGlyphSize = 15;

// The button face both glyphs share: aqua ring, black frame, white top and left edge, grey bottom
// and right edge, olive face.
QImage GlyphFace() {
    // RGB888 has no alpha channel, so transparent areas carry GLYPH_TRANSPARENT until
    // TransparentGlyph converts them.
    QImage img(kGlyphSize, kGlyphSize, QImage::Format_RGB888);
    const int last = kGlyphSize - 1;
    for (int y = 0; y < kGlyphSize; ++y) {
        for (int x = 0; x < kGlyphSize; ++x) {
            QColor c = GLYPH_TRANSPARENT;
            // The tests run from the outside in, so an earlier ring wins. For example, (2, 12)
            // turns grey rather than white, because the last - 2 test comes first. Pixels 3 to 11
            // on both axes keep the olive face.
            if (x == 0 || y == 0 || x == last || y == last)
                c = QColor(0, 255, 255);
            else if (x == 1 || y == 1 || x == last - 1 || y == last - 1)
                c = Qt::black;
            else if (x == last - 2 || y == last - 2)
                c = QColor(127, 127, 127);
            else if (x == 2 || y == 2)
                c = Qt::white;
            img.setPixelColor(x, y, c);
        }
    }
    return img;
}

// The pixmap is filled with transparent so that unpainted pixels show nothing.
QPixmap Blank(int Size) {
    QPixmap pm(Size, Size);
    pm.fill(Qt::transparent);
    return pm;
}

void DrawDiskette(QPainter& P, const QRectF& R) {
    // Every measure is scaled by u = width / 14: a 14-wide rectangle gives u = 1 and a 10-wide one
    // about 0.71. A white shutter sits at the top and a grey label at the bottom, with a navy
    // notch.
    const qreal u = R.width() / 14.0;
    P.setPen(QPen(Qt::black, 1));
    P.setBrush(QColor(0, 0, 128));
    P.drawRect(R);
    P.setBrush(Qt::white);
    P.drawRect(QRectF(R.left() + 3 * u, R.top(), 8 * u, 6 * u));
    P.setBrush(QColor(192, 192, 192));
    P.drawRect(QRectF(R.left() + 3 * u, R.top() + 9 * u, 8 * u, R.height() - 9 * u));
    P.fillRect(QRectF(R.left() + 8 * u, R.top() + 10 * u, 2 * u, 3 * u), QColor(0, 0, 128));
}

}  // namespace

QImage PlayGlyphImage() {
    QImage img = GlyphFace();
    // Rows 4 to 10 start at column 6 and widen to 4 pixels, then narrow again, giving a
    // right-pointing triangle with its tip at (9, 7).
    const int widths[] = {1, 2, 3, 4, 3, 2, 1};
    for (int row = 0; row < 7; ++row)
        for (int k = 0; k < widths[row]; ++k) img.setPixelColor(6 + k, 4 + row, Qt::black);
    return img;
}

QImage StopGlyphImage() {
    QImage img = GlyphFace();
    // A 5 x 5 square centred on (7, 7).
    for (int y = 5; y <= 9; ++y)
        for (int x = 5; x <= 9; ++x) img.setPixelColor(x, y, Qt::black);
    return img;
}

QPixmap TransparentGlyph(const QImage& Glyph) {
    // Converted to a format with alpha first, so that pixels can become transparent. The colour
    // must match exactly, so only pure olive pixels are affected.
    QImage img = Glyph.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == GLYPH_TRANSPARENT) img.setPixelColor(x, y, Qt::transparent);
    return QPixmap::fromImage(img);
}

// An index outside 0 to 5 returns the blank pixmap. Antialiasing is off so that edges stay on
// whole pixels.
QPixmap ToolImage(int Index) {
    QPixmap pm = Blank(16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QPen outline(Qt::black, 1);
    switch (Index) {
        case 0: {  // exit: an open door
            p.setPen(outline);
            p.setBrush(QColor(40, 40, 40));
            p.drawRect(4, 1, 9, 14);
            p.setBrush(QColor(160, 96, 32));
            p.drawPolygon(QPolygonF({{4, 1}, {9, 3}, {9, 15}, {4, 15}}));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 220, 0));
            p.drawRect(7, 8, 1, 2);
            break;
        }
        case 1: {  // open: an opening folder
            p.setPen(outline);
            p.setBrush(QColor(200, 160, 0));
            p.drawPolygon(QPolygonF({{1, 3}, {5, 3}, {6, 4}, {12, 4}, {12, 13}, {1, 13}}));
            p.setBrush(QColor(255, 224, 64));
            p.drawPolygon(QPolygonF({{4, 7}, {15, 7}, {12, 13}, {1, 13}}));
            break;
        }
        case 2:  // save: a diskette
            DrawDiskette(p, QRectF(1, 1, 14, 14));
            break;
        case 3: {  // new: a blank sheet with a folded corner
            p.setPen(outline);
            p.setBrush(Qt::white);
            p.drawPolygon(QPolygonF({{3, 1}, {10, 1}, {13, 4}, {13, 15}, {3, 15}}));
            p.setBrush(QColor(192, 192, 192));
            p.drawPolygon(QPolygonF({{10, 1}, {10, 4}, {13, 4}}));
            break;
        }
        case 4:  // save as: a smaller diskette
            DrawDiskette(p, QRectF(3, 4, 10, 10));
            break;
        case 5: {  // export: an arrow pointing down into a tray
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(QColor(192, 192, 192));
            p.drawPolygon(QPolygonF({{1, 10}, {3, 10}, {3, 13}, {12, 13}, {12, 10}, {14, 10}, {14, 15}, {1, 15}}));
            p.setBrush(QColor(0, 160, 0));
            p.drawPolygon(QPolygonF({{6, 1}, {9, 1}, {9, 6}, {12, 6}, {7.5, 11}, {3, 6}, {6, 6}}));
            break;
        }
        default:
            break;
    }
    return pm;
}

QIcon ProgramIcon() {
    QPixmap pm = Blank(32);
    QPainter p(&pm);
    p.setPen(QPen(QColor(128, 128, 128), 2));
    // Pins at x 9, 13, 17 and 21, above and below the body.
    for (int x = 9; x <= 23; x += 4) {
        p.drawLine(x, 3, x, 8);
        p.drawLine(x, 24, x, 29);
    }
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(32, 32, 32));
    p.drawRect(5, 8, 22, 16);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 255, 0), 2));
    QPainterPath wave;
    wave.moveTo(7, 16);
    // Two cubic arcs form one wave period from x 7 to x 25, crossing y 16.
    wave.cubicTo(10, 9, 13, 9, 16, 16);
    wave.cubicTo(19, 23, 22, 23, 25, 16);
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
    // Painting ends before the pixmap is handed to QIcon.
    p.end();
    return QIcon(pm);
}

}  // namespace vorlak
