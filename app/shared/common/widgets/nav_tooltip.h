// The rail's tooltip: a small white label with a light shadow, shown above its item
// at once on hover, in the window as an overlay child that never takes the pointer.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace common {

class NavTooltip : public QWidget {
 public:
  NavTooltip(const QString& text, QWidget* overlay);
  const QString& text() const { return text_; }
  // Centred over `target` (window coordinates), kept inside the overlay.
  void placeAbove(const QRect& target);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

}  // namespace common
