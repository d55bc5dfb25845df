#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace tolm {

// Painted text of at most `maxLines` wrapped lines; the last shown line ends in "…"
// when text is left over. The height follows the lines actually shown.
class ElidedText : public QWidget {
 public:
  explicit ElidedText(QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setColor(const QColor& color);
  const QColor& color() const { return color_; }
  // `lineHeight` multiplies the font's pixel size; 0 uses the font's own line spacing.
  void setFontStyle(const QFont& font, double lineHeight);
  void setMaxLines(int maxLines);
  int maxLines() const { return maxLines_; }
  // One line that never wraps (a placeholder); vertically centred.
  void setSingleLine(bool singleLine);

  // The lines drawn at `width`, the last one elided when needed.
  QStringList shownLines(int width) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return !singleLine_; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  double lineStep() const;

  QString text_;
  QColor color_ = Qt::black;
  double lineHeight_ = 0;
  int maxLines_ = 1;
  bool singleLine_ = false;
};

}  // namespace tolm
