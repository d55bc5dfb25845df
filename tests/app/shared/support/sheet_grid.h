// Picture sheets of whole screens: pictures of a window in its states, laid out in a
// captioned grid and written to <build>/sheets/<name>.png for a person to look at.
#pragma once

#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

namespace testsupport {

// Collects captioned pictures and paints them into one PNG, row by row in the order they were
// added. Pictures are added first, either ready-made or grabbed from a widget at that moment, and
// write() then lays out whatever has been collected, without changing it, so it can be called
// again after more were added. The largest picture sets the size of all cells. The number of
// columns must be above zero, since the layout divides by it.
class SheetGrid {
 public:
  explicit SheetGrid(int columns = 4) : columns_(columns) {}

  void add(const QString& caption, const QPixmap& picture) { cells_.emplace_back(caption, picture); }
  void addWidget(const QString& caption, QWidget* widget) { add(caption, widget->grab()); }
  size_t size() const { return cells_.size(); }

  // Written under the folder of ORBELAN_SHEET_DIR; answers the file's path.
  QString write(const QString& name) const {
    const QString folder = QStringLiteral(ORBELAN_SHEET_DIR);
    QDir().mkpath(folder);
    int cellWidth = 0, cellHeight = 0;
    for (const auto& [caption, picture] : cells_) {
      cellWidth = std::max(cellWidth, picture.width());
      cellHeight = std::max(cellHeight, picture.height());
    }
    const int captionHeight = 22, gap = 16;
    // Rounds up: five pictures in four columns give (5 + 3) / 4 = 2 rows.
    const int rows = (static_cast<int>(cells_.size()) + columns_ - 1) / columns_;
    // One gap leads and one follows each cell, so four columns of 800 pixels make 16 + 4 * 816 =
    // 3280.
    QImage image(gap + columns_ * (cellWidth + gap), gap + rows * (cellHeight + captionHeight + gap),
                 QImage::Format_ARGB32);
    image.fill(QColor(0xEE, 0xF0, 0xF3));
    QPainter painter(&image);
    QFont font;
    font.setPixelSize(13);
    painter.setFont(font);
    for (size_t i = 0; i < cells_.size(); ++i) {
      // Index 5 in four columns lands in column 1 of row 1, both counted from zero.
      const int x = gap + static_cast<int>(i % columns_) * (cellWidth + gap);
      const int y = gap + static_cast<int>(i / columns_) * (cellHeight + captionHeight + gap);
      painter.setPen(Qt::black);
      painter.drawText(QRect(x, y, cellWidth, captionHeight), Qt::AlignLeft | Qt::AlignVCenter, cells_[i].first);
      painter.drawPixmap(x, y + captionHeight, cells_[i].second);
      painter.setPen(QColor(0xC0, 0xC4, 0xCC));
      // A one-pixel outline drawn with drawRect reaches one pixel past the rectangle's width and
      // height; the adjustment keeps it on the picture's own edge.
      painter.drawRect(QRect(x, y + captionHeight, cells_[i].second.width(), cells_[i].second.height()).adjusted(0, 0, -1, -1));
    }
    painter.end();
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(path);
    return path;
  }

 private:
  int columns_;
  std::vector<std::pair<QString, QPixmap>> cells_;
};

}  // namespace testsupport
