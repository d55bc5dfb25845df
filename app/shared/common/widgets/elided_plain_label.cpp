/*
 * Keeps the full string apart from the string QLabel shows, and works out the shown one again
 * after a new text, a resize or a font change.
 */
#include "app/shared/common/widgets/elided_plain_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace common {

ElidedPlainLabel::ElidedPlainLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Ignored lets a layout make the label narrower than its text, which is what gives refit()
  // something to cut.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  refit();
}

void ElidedPlainLabel::setFullText(QString text) {
  full_ = std::move(text);
  refit();
  updateGeometry();
}

QSize ElidedPlainLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

QSize ElidedPlainLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(full_) + 1, fontMetrics().height()};
}

void ElidedPlainLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refit();
}

void ElidedPlainLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) refit();
}

void ElidedPlainLabel::refit() {
  // Line breaks of a manager's text would break the one-line row.
  QString line = full_;
  line.replace(u'\n', u' ');
  const int available = contentsRect().width();
  // With no room yet, the whole line is set instead of being cut to nothing; a later resize cuts
  // it.
  setText(available > 0 ? fontMetrics().elidedText(line, Qt::ElideRight, available) : line);
}

}  // namespace common
