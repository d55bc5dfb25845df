/*
 * Paints a dial code at the left and a country name at the right of a menu entry, without child
 * widgets. dialWidth decides where the name's space begins, nameRect takes the rest of the current
 * width, and shownName cuts the name to it. sizeHint measures the uncut name with the same fonts.
 */
#include "app/shared/common/widgets/country_code_picker/country_menu_item_row.h"

#include <QPainter>

#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"

namespace app {

CountryMenuItemRow::CountryMenuItemRow(QString dialCode, QString name, QWidget* parent)
    : QWidget(parent), dialCode_(std::move(dialCode)), name_(std::move(name)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setToolTip(name_);
}

QFont CountryMenuItemRow::dialFont() const {
  QFont font = this->font();
  font.setPixelSize(static_cast<int>(tolm::TolmFontSize{}.bodyText()));
  font.setWeight(QFont::Medium);
  return font;
}

QFont CountryMenuItemRow::nameFont() const {
  QFont font = this->font();
  font.setPixelSize(static_cast<int>(tolm::TolmFontSize{}.bodyText()));
  font.setWeight(QFont::Normal);
  return font;
}

int CountryMenuItemRow::dialWidth() const {
  // A code wider than the minimum moves the name's space along instead of running into it: a 60
  // pixel code makes it start at 68.
  return std::max(kDialMinWidth, QFontMetrics(dialFont()).horizontalAdvance(dialCode_));
}

QRect CountryMenuItemRow::nameRect() const {
  // In a row 50 wide, 45 + 8 = 53 is cut back to 50 and the name's rectangle is empty.
  const int left = std::min(width(), dialWidth() + kGap);
  return QRect(left, 0, std::max(0, width() - left), height());
}

QString CountryMenuItemRow::shownName() const {
  return QFontMetrics(nameFont()).elidedText(name_, Qt::ElideRight, nameRect().width());
}

QSize CountryMenuItemRow::sizeHint() const {
  const int lineHeight = std::max(QFontMetrics(dialFont()).height(), QFontMetrics(nameFont()).height());
  return {dialWidth() + kGap + QFontMetrics(nameFont()).horizontalAdvance(name_), lineHeight};
}

void CountryMenuItemRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QColor color = palette().color(QPalette::WindowText);
  // Asked for at each paint, so the row follows the entry's current colour; under another kind of
  // parent the palette's colour stays.
  if (auto* item = dynamic_cast<tolm::MPopupMenuItem*>(parentWidget())) {
    color = item->textColor();
  }
  painter.setPen(color);
  painter.setFont(dialFont());
  painter.drawText(QRect(0, 0, dialWidth(), height()), Qt::AlignLeft | Qt::AlignVCenter, dialCode_);
  painter.setFont(nameFont());
  painter.drawText(nameRect(), Qt::AlignRight | Qt::AlignVCenter, shownName());
}

}  // namespace app
