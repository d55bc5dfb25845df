#pragma once

#include <QSizeF>

class QPainter;

namespace tolm {

// The three built-in placeholder pictures, drawn on a canvas of `size`.
void paintDefaultStateIllustration(QPainter& painter, QSizeF size);  // a box with an open lid
void paintSimpleStateIllustration(QPainter& painter, QSizeF size);   // a tray with a slot
void paintBlueStateIllustration(QPainter& painter, QSizeF size);     // a blue box with text lines

}  // namespace tolm
