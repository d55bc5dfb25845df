/*
 * Paints the menu rows by hand on a shared inset and keeps the room for each title in step with
 * what stands at the row's right edge. A latency label listens to the manager and compares
 * samples; when its text changes it asks for a new layout, and the plain row around it answers by
 * placing the label again and redrawing the title. Labels, counts and headers let the mouse
 * through, while the rows pass activation on to the callback they were given.
 */
#include "app/shared/modules/connection/screen/selector_menu_items.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/screen/screen_paint.h"

namespace connection {
namespace {

using tolm::TolmTheme;
constexpr int kInset = 16;  // from the card's edges
constexpr int kPad = 16;    // inside the row

// The same inset goes to installRing, so the selection fill and the focus ring share their left
// and right edges.
QRectF rowBox(const QWidget* w) { return QRectF(kInset, 0, w->width() - 2 * kInset, w->height()); }

void paintSelection(QPainter& p, const QWidget* w) {
  QPainterPath path;
  path.addRoundedRect(rowBox(w), TolmTheme::radius.medium(), TolmTheme::radius.medium());
  p.fillPath(path, TolmTheme::colorBg.secondaryBrand());
}

}  // namespace

QColor nodeLatencyColor(NodeLatencyTone tone) {
  switch (tone) {
    case NodeLatencyTone::normal:
      return TolmTheme::colorFg.auxiliary();
    case NodeLatencyTone::warn:
      return TolmTheme::colorFg.warning();
    case NodeLatencyTone::danger:
      return TolmTheme::colorFg.danger();
    case NodeLatencyTone::muted:
      // Muted leaves the switch and takes the disabled colour below, as would a value outside the
      // enum.
      break;
  }
  return TolmTheme::colorFg.disabled();
}

// ---- latency label ----

NodeLatencyLabel::NodeLatencyLabel(NodeLatencyManager& latency, std::string nodeId, QWidget* parent)
    : SemanticWidget(parent), latency_(latency), nodeId_(std::move(nodeId)) {
  // Clicks on the label must reach the row under it, which does the activating.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  sample_ = latency_.sampleFor(nodeId_);
  text_ = sample_.displayText(appui::translate(QStringLiteral("connectionLatencyTimeout"))).value_or(QString());
  screen::setSemantics(this, QStringLiteral("connection.node.option.%1.latency").arg(QString::fromStdString(nodeId_)),
                       {.container = false}, text_);
  setVisible(!text_.isEmpty());
  // The map tells about every node; only this node's own change repaints.
  watch_ = latency_.samples().listen([this](const auto&) { take(latency_.sampleFor(nodeId_)); });
}

// Compares the whole sample first, since a change to another node also ends up here. A new sample
// can keep its text and still change its tone, so the repaint is asked for outside the text check,
// while the accessible name, visibility and geometry follow the text alone.
void NodeLatencyLabel::take(const NodeLatencySample& sample) {
  if (sample == sample_) return;
  sample_ = sample;
  ++changes_;
  const QString text = sample_.displayText(appui::translate(QStringLiteral("connectionLatencyTimeout"))).value_or(QString());
  if (text != text_) {
    text_ = text;
    setAccessibleName(text_);
    setVisible(!text_.isEmpty());
    // With no layout manager in the row, this request reaches the parent as a LayoutRequest event,
    // on which ConnectionSelectorMenuItem::event places the label again.
    updateGeometry();
  }
  update();
}

// The row uses just the width from here and stretches the label to its own height.
QSize NodeLatencyLabel::sizeHint() const {
  return {QFontMetrics(screen::font(TolmTheme::fontSize.caption())).horizontalAdvance(text_) + 1, 17};
}

void NodeLatencyLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(screen::font(TolmTheme::fontSize.caption()));
  p.setPen(nodeLatencyColor(sample_.tone()));
  p.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, text_);
}

// ---- plain row ----

ConnectionSelectorMenuItem::ConnectionSelectorMenuItem(const QString& semanticsId, QString title, QWidget* trailing,
                                                       bool selected, std::function<void()> onTap, QWidget* parent)
    : SelectorRow(parent), title_(std::move(title)), trailing_(trailing), selected_(selected), onTap_(std::move(onTap)) {
  screen::setSemantics(this, semanticsId, {.enabled = true, .selected = selected}, title_);
  setCursor(Qt::PointingHandCursor);
  installRing(TolmTheme::radius.medium(), kInset);
  // As a child of the row, the trailing widget is deleted together with it.
  if (trailing_ != nullptr) trailing_->setParent(this);
}

void ConnectionSelectorMenuItem::activate() {
  if (onTap_) onTap_();
}

// Does the work of a layout manager: a LayoutRequest tells that the trailing widget's size or
// visibility changed, a Resize that the right edge moved. The base class still gets the event
// afterwards.
bool ConnectionSelectorMenuItem::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) placeTrailing();
  return SelectorRow::event(event);
}

// Puts the trailing widget against the inner right edge: in a 300-wide row a 40-wide label starts
// at 300 - 16 - 16 - 40 = 228. A hidden one gets no width. The row repaints because the title's
// room depends on this width.
void ConnectionSelectorMenuItem::placeTrailing() {
  if (trailing_ == nullptr) return;
  // isHidden() is false for a child that merely waits for its parents to be shown, so the label
  // gets its width before the menu is on screen.
  const int w = trailing_->isVisible() || !trailing_->isHidden() ? trailing_->sizeHint().width() : 0;
  trailing_->setGeometry(width() - kInset - kPad - w, 0, w, height());
  update();
}

void ConnectionSelectorMenuItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (selected_) paintSelection(p, this);
  const QFont f = screen::font(TolmTheme::fontSize.bodyText(), 500);
  // The title stops 8 before the trailing widget: 300 wide with a 40-wide label leaves 300 - 64 -
  // 48 = 188 for text. Without a visible trailing widget the gap goes too.
  const int trailingWidth = trailing_ != nullptr && !trailing_->isHidden() ? trailing_->width() + 8 : 0;
  const QRect text(kInset + kPad, 0, width() - 2 * (kInset + kPad) - trailingWidth, height());
  p.setFont(f);
  p.setPen(selected_ ? TolmTheme::colorBg.brand() : TolmTheme::colorFg.defaultValue());
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, screen::elided(title_, f, text.width()));
}

// ---- network row ----

GroupedNetworkMenuItem::GroupedNetworkMenuItem(GroupedNetworkMenuItemProps props, QWidget* parent)
    : SelectorRow(parent), props_(std::move(props)) {
  screen::setSemantics(this, props_.semanticsId, {.enabled = props_.enabled, .selected = props_.selected},
                       props_.title);
  setCursor(props_.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // A disabled row takes no focus by Tab or click, in line with rowEnabled().
  setFocusPolicy(props_.enabled ? Qt::StrongFocus : Qt::NoFocus);
  installRing(TolmTheme::radius.medium(), kInset);
  // This child holds the place and the semantics of the count; the text itself is drawn by the
  // row's paintEvent inside the child's rectangle.
  count_ = new screen::SemanticWidget(this);
  count_->setAttribute(Qt::WA_TransparentForMouseEvents);
  screen::setSemantics(count_, props_.semanticsId + QStringLiteral(".available-count"), {.container = false},
                       props_.countText);
}

// Checks enabled here as well, so a disabled row does nothing however activate() is reached.
void GroupedNetworkMenuItem::activate() {
  if (props_.enabled && props_.onTap) props_.onTap();
}

// Sizes the count to its text at the inner right edge. paintEvent reads this geometry back, both
// to draw the count and to find the room left for the title.
void GroupedNetworkMenuItem::resizeEvent(QResizeEvent* event) {
  SelectorRow::resizeEvent(event);
  const int w = QFontMetrics(screen::font(TolmTheme::fontSize.caption())).horizontalAdvance(props_.countText) + 1;
  count_->setGeometry(width() - kInset - kPad - w, 0, w, height());
}

void GroupedNetworkMenuItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (props_.selected) paintSelection(p, this);
  const QFont caption = screen::font(TolmTheme::fontSize.caption());
  const int countWidth = count_->width();
  p.setFont(caption);
  p.setPen(TolmTheme::colorFg.disabled());
  p.drawText(count_->geometry(), Qt::AlignRight | Qt::AlignVCenter, props_.countText);
  const int left = kInset + kPad;
  const int textWidth = width() - left - kInset - kPad - countWidth - 8;
  const QFont title = screen::font(TolmTheme::fontSize.bodyText(), 500);
  // Selection wins over the enabled state: a selected but disabled row still has the brand colour.
  const QColor titleColor = props_.selected  ? TolmTheme::colorBg.brand()
                            : props_.enabled ? TolmTheme::colorFg.defaultValue()
                                             : TolmTheme::colorFg.disabled();
  p.setFont(title);
  p.setPen(titleColor);
  // Without a subtitle the title is centred over the full height instead of taking the upper line.
  if (props_.subtitle.isEmpty()) {
    p.drawText(QRect(left, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
               screen::elided(props_.title, title, textWidth));
    return;
  }
  // The two lines fill a 53-high row evenly: 7 above, 22 for the title, 17 for the subtitle from
  // 29 to 46, and 7 below.
  p.drawText(QRect(left, 7, textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
             screen::elided(props_.title, title, textWidth));
  p.setFont(caption);
  p.setPen(TolmTheme::colorFg.auxiliary());
  p.drawText(QRect(left, 29, textWidth, 17), Qt::AlignLeft | Qt::AlignVCenter,
             screen::elided(props_.subtitle, caption, textWidth));
}

// ---- space header ----

NetworkSpaceHeader::NetworkSpaceHeader(const QString& semanticsId, QString iconName, QString title, QWidget* parent)
    : SemanticWidget(parent), iconName_(std::move(iconName)), title_(std::move(title)) {
  screen::setSemantics(this, semanticsId, {.header = true}, title_);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void NetworkSpaceHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int left = kInset + 4;
  p.drawPixmap(QPointF(left, (height() - 14) / 2.0), screen::icon(iconName_, 14));
  const QFont caption = screen::font(TolmTheme::fontSize.caption());
  p.setFont(caption);
  p.setPen(TolmTheme::colorFg.auxiliary());
  // The text starts at 38, after the 20 inset, the 14-wide icon and a gap of 4, and ends 16 before
  // the right edge.
  const QRect text(left + 14 + 4, 0, width() - left - 18 - kInset, height());
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, screen::elided(title_, caption, text.width()));
}

}  // namespace connection
