/*
 * Draws and lays out the custom parts of the manager-address screen, with colours and the caption
 * size taken from TolmTheme. The chip row builds one tappable chip per address and keeps its own
 * fixed height in step with its width, measuring and moving chips through the same place() pass so
 * both agree on the line breaks. Chip and pop-up paint their own surface first and then let
 * TapArea paint over it. The round button paints itself entirely from its enabled and focus state.
 */
#include "app/shared/modules/config_manager/manager_address_parts.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"

namespace app {

namespace {

using tolm::TolmTheme;

constexpr int kChipHeight = 28;
constexpr int kChipPadding = 12;

QFont captionFont(const QWidget* widget) {
  QFont font = widget->font();
  font.setPixelSize(static_cast<int>(TolmTheme::fontSize.caption()));
  return font;
}

}  // namespace

// ---- history chips ----

ManagerHistoryChip::ManagerHistoryChip(const QString& address, QWidget* parent)
    : TapArea(parent), address_(address) {
  setCornerRadius(kChipHeight / 2);
  setFont(captionFont(this));
  setToolTip(address);
  setAccessibleName(address);
}

// Measures with the font set in the constructor, which is also the one paintEvent() draws with.
QSize ManagerHistoryChip::sizeHint() const {
  // Rounded up, with a pixel to spare: an exact fit is still cut by the elision.
  const int text = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(address_)));
  // A text 99.2 wide counts as 100 and gives 100 + 24 + 2 = 126; taking the padding off again
  // leaves 102 to draw in.
  return {text + 2 * kChipPadding + 2, kChipHeight};
}

void ManagerHistoryChip::paintEvent(QPaintEvent* event) {
  {
    // The inner block ends this painter before the base class paints, since Qt allows just one
    // active painter on a widget at a time.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(TolmTheme::colorBg.secondary());
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.setPen(TolmTheme::colorFg.defaultValue());
    const QRect textBox = rect().adjusted(kChipPadding, 0, -kChipPadding, 0);
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(address_, Qt::ElideRight, textBox.width()));
  }
  TapArea::paintEvent(event);
}

ManagerHistoryChips::ManagerHistoryChips(QWidget* parent) : QWidget(parent) {
  // Ignored lets the layout hand over whatever width it has, so long addresses can't widen the
  // screen; the height comes from setFixedHeight().
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// Replaces all chips and refits the height. onPick must hold a callable, because a tap calls it
// unchecked.
void ManagerHistoryChips::setAddresses(const QStringList& addresses,
                                       const std::function<void(const QString&)>& onPick) {
  for (ManagerHistoryChip* chip : chips_) {
    // The tap of one of these chips may have led here, so deletion waits for the event loop;
    // hiding takes the old chip off the screen meanwhile.
    chip->hide();
    chip->deleteLater();
  }
  chips_.clear();
  for (const QString& address : addresses) {
    auto* chip = new ManagerHistoryChip(address, this);
    // Captured by value: the tap comes long after the arguments of this call are gone.
    chip->onTap = [onPick, address] { onPick(address); };
    // A child added to a parent that is already visible stays hidden until shown.
    chip->show();
    chips_.push_back(chip);
  }
  setFixedHeight(place(width(), true));
  updateGeometry();
}

// Flows the chips left to right and returns the height needed, moving them only when apply is set.
// In a width of 200, chips of 90 and 100 share a line (98 + 100 = 198); a third of 60 would start
// at 206, so it drops to y = 36 and the height is 64.
int ManagerHistoryChips::place(int width, bool apply) const {
  int x = 0, y = 0;
  for (ManagerHistoryChip* chip : chips_) {
    const int w = std::min(chip->sizeHint().width(), std::max(width, 1));
    // The x > 0 test keeps a chip as wide as the row from leaving an empty line before it.
    if (x > 0 && x + w > width) {
      x = 0;
      y += kChipHeight + kGap;
    }
    if (apply) chip->setGeometry(x, y, w, kChipHeight);
    x += w + kGap;
  }
  return chips_.empty() ? 0 : y + kChipHeight;
}

int ManagerHistoryChips::heightForWidth(int width) const { return place(width, false); }

QSize ManagerHistoryChips::sizeHint() const { return {0, place(std::max(width(), 1), false)}; }

QSize ManagerHistoryChips::minimumSizeHint() const { return {0, 0}; }

void ManagerHistoryChips::resizeEvent(QResizeEvent*) {
  const int needed = place(width(), true);
  // A new width may need another number of lines.
  if (needed != height()) setFixedHeight(needed);
}

// ---- official-service pop-up ----

OfficialServicePopup::OfficialServicePopup(const QString& text, int maxWidth, QWidget* parent)
    : TapArea(parent), maxWidth_(maxWidth) {
  setCornerRadius(8);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  label_ = new QLabel(text, this);
  label_->setWordWrap(true);
  label_->setTextFormat(Qt::PlainText);
  label_->setFont(captionFont(this));
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, TolmTheme::colorFg.defaultValue());
  label_->setPalette(palette);
  // Presses on the text must reach the TapArea below the label.
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(label_);
  setAccessibleName(text);
}

QString OfficialServicePopup::text() const { return label_->text(); }

// Short text keeps its natural width, 100 giving 100 + 24 + 1 = 125; longer text is measured
// wrapped at the inner width, 221 for a maximum of 245. A word too long to wrap can still widen
// the box.
QSize OfficialServicePopup::sizeHint() const {
  const int inner = maxWidth_ - 2 * kPadding;
  const QFontMetrics metrics(label_->font());
  const int natural = metrics.horizontalAdvance(label_->text());
  const int width = std::min(natural, inner);
  const QRect box = metrics.boundingRect(QRect(0, 0, std::max(width, 1), 10000), Qt::TextWordWrap, label_->text());
  return {std::max(width, box.width()) + 2 * kPadding + 1, box.height() + 2 * kPadding};
}

void OfficialServicePopup::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The margins leave room for the shadow: its largest layer reaches 1.5 out on each side and
    // 2.1 down.
    const QRectF card = QRectF(rect()).adjusted(1.5, 0.5, -1.5, -2.5);
    // A soft shadow under the card, then the card.
    for (int i = 3; i >= 1; --i) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0, 0, 0, 10));
      painter.drawRoundedRect(card.translated(0, i * 0.7).adjusted(-i * 0.5, 0, i * 0.5, 0), 8, 8);
    }
    painter.setBrush(TolmTheme::colorBg.bgDefault());
    painter.setPen(QPen(TolmTheme::colorBorder.assist(), 1));
    painter.drawRoundedRect(card, 8, 8);
  }
  TapArea::paintEvent(event);
}

// ---- confirm button ----

ManagerConfirmButton::ManagerConfirmButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(64, 64);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleDescription(QStringLiteral("idle"));
}

// Leaves the enabled state alone; clicks and colours follow isEnabled(), not this flag.
void ManagerConfirmButton::setBusy(bool busy) {
  busy_ = busy;
  setAccessibleDescription(busy ? QStringLiteral("busy") : QStringLiteral("idle"));
  update();
}

void ManagerConfirmButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF circle = QRectF(rect()).adjusted(2, 2, -2, -2);
  painter.setPen(Qt::NoPen);
  painter.setBrush(isEnabled() ? TolmTheme::colorBg.brand() : TolmTheme::colorBg.bgFillSubtle());
  painter.drawEllipse(circle);
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(TolmTheme::colorBorder.brand(), 1.5));
    // Inset by half the pen width, so the ring's outer edge meets the widget's edge without being
    // cut.
    painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
  }
  const QColor arrow = isEnabled() ? TolmTheme::colorFg.inverse() : TolmTheme::colorFg.disabled();
  const QSize icon(24, 24);
  const QPixmap pixmap = common_assets::render(common_assets::iconPath(QStringLiteral("arrow_right.png")), icon, arrow);
  painter.drawPixmap(QPoint((width() - icon.width()) / 2, (height() - icon.height()) / 2), pixmap);
}

void ManagerConfirmButton::keyPressEvent(QKeyEvent* event) {
  // Enter clicks once however long it is held; Space is left to the base class.
  if (!event->isAutoRepeat() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    if (isEnabled()) click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

// The ring follows hasFocus(), so gaining and losing focus both ask for a repaint.
void ManagerConfirmButton::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  update();
}

void ManagerConfirmButton::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  update();
}

}  // namespace app
