// One line of plain text (never rich text) cut with an ellipsis at its end when it
// does not fit its width.
#pragma once

#include <QLabel>

namespace common {

class ElidedPlainLabel : public QLabel {
 public:
  explicit ElidedPlainLabel(QString text = {}, QWidget* parent = nullptr);
  void setFullText(QString text);
  const QString& fullText() const { return full_; }
  bool isElided() const { return text() != full_; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refit();
  QString full_;
};

}  // namespace common
