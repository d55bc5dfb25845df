#pragma once

#include <optional>

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace tolm {

// A font of the application's family at a size in logical pixels and a CSS weight
// (100..900).
QFont kitFont(double pixelSize, int weight);

// The look of a run of text.
struct TextStyle {
  QColor color{0x30, 0x31, 0x33};
  double fontSize = 14;
  int fontWeight = 400;
  // Line box height as a multiple of the font size; none = the font's own height.
  std::optional<double> lineHeight;
  Qt::Alignment alignment = Qt::AlignLeft;

  QFont font() const { return kitFont(fontSize, fontWeight); }
  // Height of one line box.
  double lineBoxHeight() const;
};

// Plain text drawn in one TextStyle: one line cut with an ellipsis, or wrapping to
// the width it is given (height for width).
class StyledText : public QWidget {
 public:
  enum class Lines { single, wrap };

  StyledText(QString text, TextStyle style, Lines lines, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  const TextStyle& style() const { return style_; }
  void setText(QString text);
  void setStyle(TextStyle style);

  // Width of the whole text on one line.
  double naturalWidth() const;
  // The text as drawn at the current width (single line: elided).
  QString shownText() const;
  int lineCount(double width) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return lines_ == Lines::wrap; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  TextStyle style_;
  Lines lines_;
};

}  // namespace tolm
