/*
 * Shows a frameless, self-painted confirm window and reports one yes or no through a callback.
 * show() permits one dialog at a time; the constructor lays it out for the screen under the
 * cursor, and the event handlers turn keys, clicks and closing into finish(), which answers once
 * and closes. Drawing and hit testing share the rectangles of one layout, and measuring and
 * painting share the same wrapping, so what is seen, clicked and measured agrees. The destructor
 * answers false if nothing else has.
 */
#include "runner/confirm_dialog/native_confirm_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>

#include "app/shared/common/assets/shared_icons.h"
#include "app/kit/window_outline.h"

namespace runner {

// A QPointer turns null by itself when the dialog is destroyed, so nobody has to reset it.
QPointer<NativeConfirmDialog> NativeConfirmDialog::current_;

namespace {

// The last value is the alpha, 26 of 255. It is low because paintEvent lays five of these layers
// over each other.
const QColor kShadow(0xE5, 0xE6, 0xEB, 0x1A);
const QColor kCardBorder(0xE6, 0xE6, 0xE6);
const QColor kTitle(0x16, 0x77, 0xFF);
const QColor kText(0x18, 0x18, 0x18);
const QColor kConfirmBorder(0x14, 0x7D, 0xFF);
const QColor kConfirmHover(240, 246, 255);
const QColor kCancelBorder(0xDC, 0xDC, 0xDC);
const QColor kGreyHover(0xF5, 0xF5, 0xF5);

// QTextLayout breaks lines at the Unicode line separator, not at '\n', so the text is converted
// before every layout.
QString lineBroken(QString text) {
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}

// Lays `layout` out within `width`, wrapping at word boundaries and anywhere inside a
// word longer than a line; answers the height.
qreal wrap(QTextLayout& layout, int width) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  // createLine() hands back an invalid line once the text is used up. The lines stay placed from y
  // = 0 in `layout`, ready to be drawn at an offset.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

// Goes clockwise from the left end of the top-left corner. Each arcTo first draws the straight
// edge to its own start, and closing the path adds the left edge.
void addRoundedRect(QPainterPath& path, const QRectF& rect, qreal radius) {
  const qreal d = 2 * radius;
  path.arcMoveTo(rect.left(), rect.top(), d, d, 180);
  path.arcTo(rect.left(), rect.top(), d, d, 180, -90);
  path.arcTo(rect.right() - d, rect.top(), d, d, 90, -90);
  path.arcTo(rect.right() - d, rect.bottom() - d, d, d, 0, -90);
  path.arcTo(rect.left(), rect.bottom() - d, d, d, 270, -90);
  path.closeSubpath();
}

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
  QPainterPath path;
  addRoundedRect(path, rect, radius);
  painter.fillPath(path, color);
}

// The shared logo stands in when the application has set no window icon.
QIcon applicationIcon() {
  QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) icon = QIcon(common::sharedIcon(QStringLiteral("splash_logo.svg")));
  return icon;
}

}  // namespace

// Follows the application font's family and slant at a fixed pixel size. Weights below bold are
// drawn as normal.
QFont NativeConfirmDialog::dialogFont(int pixelSize) {
  const QFont system = QApplication::font();
  QFont font;
  // An uninstalled family is replaced by the generic sans-serif, with a style hint to guide the
  // font matching.
  if (QFontDatabase::hasFamily(system.family())) {
    font.setFamily(system.family());
  } else {
    font.setFamily(QStringLiteral("sans-serif"));
    font.setStyleHint(QFont::SansSerif);
  }
  font.setPixelSize(pixelSize);
  font.setBold(system.weight() >= QFont::Bold);
  font.setItalic(system.italic());
  return font;
}

ConfirmTextMeasure NativeConfirmDialog::fontMeasure() {
  ConfirmTextMeasure measure;
  measure.width = [](const QString& text, int pixelSize) {
    const QFontMetricsF metrics(dialogFont(pixelSize));
    qreal widest = 0;
    // Font metrics know no line breaks, so each line is measured alone and the widest counts.
    for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, metrics.horizontalAdvance(line));
    return static_cast<int>(std::ceil(widest));
  };
  measure.height = [](const QString& text, int pixelSize, int wrapWidth) {
    QTextLayout layout(lineBroken(text), dialogFont(pixelSize));
    return static_cast<int>(std::ceil(wrap(layout, wrapWidth)));
  };
  return measure;
}

NativeConfirmDialog* NativeConfirmDialog::current() { return current_.data(); }

// True means the dialog has taken `reply` and will call it; false means `reply` is dropped
// uncalled and the caller must answer in another way.
bool NativeConfirmDialog::show(const QString& message, const QString& confirmText, const QString& cancelText,
                               Reply reply) {
  if (current_) {
    current_->raise();
    current_->activateWindow();
    return false;
  }
  // The dialog has no parent and is freed by WA_DeleteOnClose, or by an explicit delete through
  // current().
  auto* dialog = new NativeConfirmDialog(message, confirmText.isEmpty() ? QStringLiteral("OK") : confirmText,
                                         cancelText.isEmpty() ? QStringLiteral("Cancel") : cancelText,
                                         std::move(reply));
  current_ = dialog;
  // Qualified because the static show() of this class hides QWidget's.
  dialog->QWidget::show();
  dialog->raise();
  dialog->activateWindow();
  dialog->setFocus(Qt::ActiveWindowFocusReason);
  return true;
}

NativeConfirmDialog::NativeConfirmDialog(QString message, QString confirmText, QString cancelText, Reply reply)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      message_(std::move(message)),
      confirmText_(std::move(confirmText)),
      cancelText_(std::move(cancelText)),
      reply_(std::move(reply)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Orbelan"));
  // Without tracking, moves would arrive only while a button is held, and hovering would not show.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);

  // The screen under the cursor: its work area bounds and centres the window.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  // With no screen at all, a 1024 by 768 area is assumed so that the layout still has a limit.
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  layout_ = layoutConfirm(message_, confirmText_, cancelText_, 1.0, fontMeasure(), area.height());
  // The size must be set before the outline below, whose margins are computed from width() and
  // height().
  setFixedSize(layout_.windowWidth(), layout_.windowHeight());
  // Without a compositor the window is cut to the card: no shadow, and no black round it.
  const QRect card = layout_.card;
  // right() is the last pixel inside the card, hence the extra 1: with a card 420 wide the window
  // is 434, and 434 - 426 - 1 gives the margin of 7.
  kit::setWindowOutline(this, {QMargins(card.left(), card.top(), width() - card.right() - 1, height() - card.bottom() - 1),
                                 8 * layout_.scale});
  move(area.left() + (area.width() - layout_.windowWidth()) / 2, area.top() + (area.height() - layout_.windowHeight()) / 2);

  if (layout_.messageScrolls()) {
    // The whole text as drawn (the card may be wider than the measured content).
    QTextLayout text(lineBroken(message_), dialogFont(layout_.messageFontSize));
    const int drawn = static_cast<int>(std::ceil(wrap(text, layout_.message.width())));
    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    // The range is the hidden part: a text of 900 in an area of 590 scrolls from 0 to 310. A card
    // widened by its buttons may need fewer lines, so the difference is kept from going negative.
    scrollBar_->setRange(0, std::max(0, drawn - layout_.message.height()));
    scrollBar_->setPageStep(layout_.message.height());
    scrollBar_->setSingleStep(QFontMetrics(dialogFont(layout_.messageFontSize)).lineSpacing());
    // Keys must keep reaching the dialog, which handles them itself.
    scrollBar_->setFocusPolicy(Qt::NoFocus);
    const int barWidth = std::min(scrollBar_->sizeHint().width(), layout_.padding - 4);
    // The bar sits centred in the right padding and takes no width from the text: a bar of 16 in a
    // padding of 24 starts 4 pixels past the message.
    scrollBar_->setGeometry(layout_.message.right() + 1 + (layout_.padding - barWidth) / 2, layout_.message.top(),
                            barWidth, layout_.message.height());
    // The text is painted at the bar's value, so each change needs a repaint.
    connect(scrollBar_, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
  }
}

// Covers deletion without a close, as when the channel goes away while the dialog is open. After
// finish() it stays silent.
NativeConfirmDialog::~NativeConfirmDialog() {
  if (!finished_ && reply_) {
    finished_ = true;
    Reply reply = std::move(reply_);
    reply(false);
  }
}

NativeConfirmDialog::Region NativeConfirmDialog::hitTest(QPoint point) const {
  if (layout_.confirm.contains(point)) return Confirm;
  if (layout_.cancel.contains(point)) return Cancel;
  if (layout_.close.contains(point)) return Close;
  return None;
}

// The one way from user input to the reply. `finished_` is set and the callback moved out before
// it runs, so a nested call, such as the one from closeEvent, returns at once.
void NativeConfirmDialog::finish(bool confirmed) {
  if (finished_) return;
  finished_ = true;
  Reply reply = std::move(reply_);
  reply_ = nullptr;
  if (reply) reply(confirmed);
  close();
}

void NativeConfirmDialog::setHovered(int region) {
  // Mouse moves come in quick succession; a repaint is needed only when the region changes.
  if (region == hovered_) return;
  hovered_ = region;
  update();
}

// Refusing Qt's own focus change lets Tab and Backtab through to keyPressEvent.
bool NativeConfirmDialog::focusNextPrevChild(bool) { return false; }

void NativeConfirmDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Left:
    case Qt::Key_Right:
      // With two buttons, forward and backward are the same step, so all four keys toggle.
      focused_ = focused_ == Confirm ? Cancel : Confirm;
      update();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // The keys that accept act on the focused button, so Return on Cancel answers false.
      finish(focused_ == Confirm);
      return;
    case Qt::Key_Escape:
      finish(false);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void NativeConfirmDialog::mouseMoveEvent(QMouseEvent* event) { setHovered(hitTest(event->position().toPoint())); }

void NativeConfirmDialog::leaveEvent(QEvent*) { setHovered(None); }

void NativeConfirmDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint point = event->position().toPoint();
  // The title bar drags the window.
  if (layout_.card.contains(point) && point.y() < layout_.card.top() + layout_.titleBarHeight &&
      hitTest(point) == None && windowHandle() != nullptr) {
    windowHandle()->startSystemMove();
  }
}

// Buttons act on release, and only the release point counts.
void NativeConfirmDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  switch (hitTest(event->position().toPoint())) {
    case Confirm:
      finish(true);
      return;
    case Cancel:
    case Close:
      finish(false);
      return;
    case None:
      return;
  }
}

void NativeConfirmDialog::wheelEvent(QWheelEvent* event) {
  if (scrollBar_ == nullptr) return;
  scrollBar_->setValue(scrollBar_->value() - event->angleDelta().y() / 120 * scrollBar_->singleStep() * 3);
}

// Closing by the window system counts as a refusal; after finish() has already answered, this
// changes nothing.
void NativeConfirmDialog::closeEvent(QCloseEvent* event) {
  finish(false);
  event->accept();
}

void NativeConfirmDialog::paintButton(QPainter& painter, const QRect& rect, const QString& text, bool primary,
                                      bool hovered, bool focused) const {
  const qreal s = layout_.scale;
  const qreal border = layout_.borderWidth * (focused ? 2 : 1);
  // A pen straddles its path, so the path is moved in by half the border: 0.5 normally, 1 for the
  // doubled border of a focused button. The stroke thus stays inside `rect`.
  const QRectF box = QRectF(rect).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  QPainterPath path;
  addRoundedRect(path, box, 8 * s);
  if (hovered) painter.fillPath(path, primary ? kConfirmHover : kGreyHover);
  painter.setPen(QPen(primary ? kConfirmBorder : kCancelBorder, border));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  const QFont font = dialogFont(layout_.buttonFontSize);
  painter.setFont(font);
  painter.setPen(kText);
  // Texts wider than the capped button end in an ellipsis, with 8 pixels kept free on each side.
  const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width() - 2 * scaled(8, s));
  painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

void NativeConfirmDialog::paintEvent(QPaintEvent*) {
  const qreal s = layout_.scale;
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  // Source mode replaces the pixels; blending a transparent colour over them would leave the old
  // picture standing.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

  // Shadow: five layers growing out of the card, adding up towards it.
  for (int grow = 5; grow >= 1; --grow) {
    // The radius grows with the layer to keep the corners parallel. The outermost layer reaches 5
    // pixels, within the margin of 7.
    fillRounded(painter, QRectF(layout_.card).adjusted(-grow, -grow, grow, grow), 8 * s + grow, kShadow);
  }

  // Card.
  const qreal border = layout_.borderWidth;
  QPainterPath card;
  addRoundedRect(card, QRectF(layout_.card).adjusted(border / 2, border / 2, -border / 2, -border / 2), 8 * s);
  painter.fillPath(card, Qt::white);
  painter.setPen(QPen(kCardBorder, border));
  painter.drawPath(card);

  // Title bar: icon, title, close box.
  applicationIcon().paint(&painter, layout_.icon);
  const QFont titleFont = dialogFont(layout_.buttonFontSize);
  painter.setFont(titleFont);
  painter.setPen(kTitle);
  painter.drawText(layout_.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetrics(titleFont).elidedText(QStringLiteral("Orbelan"), Qt::ElideRight, layout_.title.width()));
  // Painted before the cross, which would otherwise be covered.
  if (hovered_ == Close) fillRounded(painter, layout_.close, 6 * s, kGreyHover);
  const QPointF centre = QRectF(layout_.close).center();
  painter.setPen(QPen(kTitle, 1.4 * s));
  painter.drawLine(centre + QPointF(-5 * s, -5 * s), centre + QPointF(5 * s, 5 * s));
  painter.drawLine(centre + QPointF(-5 * s, 5 * s), centre + QPointF(5 * s, -5 * s));

  // Message, scrolled within its area when the screen cut it.
  {
    // Saved so that the clip set for a scrolling message does not cut off the buttons painted
    // afterwards.
    painter.save();
    QTextLayout text(lineBroken(message_), dialogFont(layout_.messageFontSize));
    wrap(text, layout_.message.width());
    int offset = 0;
    if (scrollBar_ != nullptr) {
      painter.setClipRect(layout_.message);
      offset = scrollBar_->value();
    }
    painter.setPen(kText);
    // A scroll value of 60 starts the text 60 pixels higher, and the clip hides what leaves the
    // area.
    text.draw(&painter, QPointF(layout_.message.left(), layout_.message.top() - offset));
    painter.restore();
  }

  paintButton(painter, layout_.confirm, confirmText_, true, hovered_ == Confirm, focused_ == Confirm);
  paintButton(painter, layout_.cancel, cancelText_, false, hovered_ == Cancel, focused_ == Cancel);
}

}  // namespace runner
