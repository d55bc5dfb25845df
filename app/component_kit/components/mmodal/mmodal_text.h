#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace tolm {

// A wrapping block of text with a line height given as a multiple of the font size
// (the modal's title and body).
class MModalText : public QWidget {
 public:
  MModalText(QString text, QFont font, QColor color, double lineHeight, Qt::Alignment alignment,
             QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  QColor color() const { return color_; }
  double lineHeight() const { return lineHeight_; }  // the multiplier
  Qt::Alignment alignment() const { return alignment_; }
  int lineCount(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double linePixels() const;

  QString text_;
  QColor color_;
  double lineHeight_;
  Qt::Alignment alignment_;
};

}  // namespace tolm
