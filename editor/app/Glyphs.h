#pragma once
// The editor's pictures, drawn in code: the play and stop glyphs of the play button, the six
// tool-bar images and the program's icon.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace vorlak {

// The glyphs' transparent colour.
inline const QColor GLYPH_TRANSPARENT{128, 128, 0};

// 15 x 15, 24 bits per pixel, olive face, as drawn (before the olive is made transparent).
QImage PlayGlyphImage();
QImage StopGlyphImage();
// The glyph with its olive pixels transparent.
QPixmap TransparentGlyph(const QImage& Glyph);

// The tool-bar images, 16 x 16: 0 exit, 1 open, 2 save, 3 new, 4 save as, 5 export.
constexpr int TOOL_IMAGE_COUNT = 6;
QPixmap ToolImage(int Index);

// 32 x 32.
QIcon ProgramIcon();

}  // namespace vorlak
