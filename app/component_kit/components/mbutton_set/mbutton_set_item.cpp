/*
 * Draws and drives a single button. Each input handler updates the hover, press or focus flags and
 * calls rebuild(), which picks the state key, resolves the style for it, turns that into a look_
 * of plain numbers and colours, and then sets the icon, the size limits and the focus ring.
 * Painting and measuring read that stored look, not the style. Two animations cause repaints: one
 * mixes the colours of from_ into those of look_, the other turns the loading ring. Mouse,
 * keyboard and activate() all end in tap(), which calls the owner's callback with the button's
 * index.
 */
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"

#include <algorithm>
#include <cmath>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextLayout>
#include <QVariantAnimation>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_accessibility.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_icon.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_style.h"
#include "app/component_kit/core/accessibility.h"
#include "app/component_kit/components/mspinner/indeterminate_arc.h"
#include "app/component_kit/core/text_form.h"
#include "app/component_kit/theme/color_derivation.h"
#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/theme/style_read.h"

namespace tolm {
namespace {

using mbutton_set::fixedSize;
using mbutton_set::keywordOf;

const QColor kDefaultLabel(0x30, 0x31, 0x33);
// Line height as a multiple of the font size: 14 gives 17.5. contentSize() and paintEvent() must
// both use it, or the text block would not fit the height measured for it.
constexpr double kLineHeight = 1.25;
constexpr double kRingStroke = 2;

// A non-colour value: the word a rule record was made of, or the value itself.
Json plain(const Json* value) {
  // A missing entry becomes a JSON null, which the callers below test for before resolving.
  if (!value) {
    return nullptr;
  }
  // fillRuleBaseValues() may wrap even a plain word: "center" can arrive as {"baseValue":
  // "center", "rule": "center"}, and this gives "center" back.
  if (value->is_object() && value->contains("rule")) {
    if (const Json* base = jsonValueEntry(*value, "baseValue")) {
      return *base;
    }
  }
  return *value;
}

std::optional<double> dimensionAt(const ThemeResolver& resolver, const Json& style, const char* key) {
  const Json value = plain(jsonValueEntry(style, key));
  return value.is_null() ? std::nullopt : resolver.resolveDimension(value);
}

// Like dimensionAt(), but words such as "auto" or "full" and percentages give no size, so the
// content decides. The pointer to the local value is needed just for the call.
std::optional<double> fixedAt(const ThemeResolver& resolver, const Json& style, const char* key) {
  const Json value = plain(jsonValueEntry(style, key));
  return fixedSize(resolver, value.is_null() ? nullptr : &value);
}

// Reads the resolved state style into numbers and colours, with a fallback for each entry that is
// absent or does not resolve. Order matters: the border falls back to the background, the icon
// size to the font size plus 2, and the ring size to the height and padding, so those must be read
// first.
MButtonSetItemLook computeLook(const ThemeResolver& resolver, const Json& style,
                               const MButtonSetDataItem& data) {
  MButtonSetItemLook look;
  look.background = styleColor(resolver, style, "backgroundColor").value_or(QColor(0, 0, 0, 0));
  look.border = styleColor(resolver, style, "borderColor").value_or(look.background);
  look.label = styleColor(resolver, style, "color").value_or(kDefaultLabel);

  const Json borderWidth = plain(jsonValueEntry(style, "borderWidth"));
  const std::string borderText(strip(textForm(borderWidth)));
  // A border needs a width that says something: null, blank or "none" means no border, while a
  // width that is given but cannot be resolved counts as 1.
  if (borderWidth.is_null() || borderText.empty() || borderText == "none") {
    look.borderWidth = 0;
  } else {
    look.borderWidth = resolver.resolveDimension(borderWidth).value_or(1);
  }
  look.radius = dimensionAt(resolver, style, "borderRadius").value_or(0);
  look.horizontalPadding = dimensionAt(resolver, style, "horizontalPadding").value_or(0);
  look.verticalPadding = dimensionAt(resolver, style, "verticalPadding").value_or(0);
  look.fontSize = dimensionAt(resolver, style, "fontSize").value_or(14);
  look.iconSize = dimensionAt(resolver, style, "iconSize").value_or(look.fontSize + 2);
  look.iconGap = dimensionAt(resolver, style, "iconGap").value_or(8);

  std::optional<double> weight = dimensionAt(resolver, style, "fontWeight");
  // A weight that does not resolve as a dimension is tried as a bare number; fontWeightOf() then
  // rounds either result to a supported step and turns a missing one into 400.
  if (!weight) {
    weight = parseReal(textForm(plain(jsonValueEntry(style, "fontWeight"))));
  }
  look.fontWeight = mbutton_set::fontWeightOf(weight);

  const std::string align = keywordOf(jsonValueEntry(style, "textAlign"));
  look.textAlign = align == "start" || align == "left"  ? Qt::AlignLeft
                   : align == "end" || align == "right" ? Qt::AlignRight
                                                        : Qt::AlignHCenter;

  // A width or height given in the button's own data wins over the style, even when it is a word
  // like "auto" that yields no fixed size; the style's value is not consulted then.
  if (data.width) {
    const Json width(*data.width);
    look.fixedWidth = fixedSize(resolver, &width);
  } else {
    look.fixedWidth = fixedAt(resolver, style, "width");
  }
  if (data.height) {
    const Json height(*data.height);
    look.fixedHeight = fixedSize(resolver, &height);
  } else {
    look.fixedHeight = fixedAt(resolver, style, "height");
  }

  // A negative size would hide the button: it keeps its content size instead.
  if (look.fixedWidth && *look.fixedWidth < 0) look.fixedWidth.reset();
  if (look.fixedHeight && *look.fixedHeight < 0) look.fixedHeight.reset();

  if (data.maxLines) {
    look.maxLines = *data.maxLines;
  } else if (auto lines = parseReal(textForm(plain(jsonValueEntry(style, "maxLines"))))) {
    look.maxLines = static_cast<int>(std::trunc(*lines));
  }
  // Fractions are cut and at least one line remains: 2.7 gives 2, and 0 or -3 gives 1. The
  // painting code sizes its line list by this number, so it must not drop below 1.
  look.maxLines = std::max(1, look.maxLines);
  look.overflow = data.overflow ? std::string(strip(*data.overflow)) : keywordOf(jsonValueEntry(style, "overflow"));

  // Limits below 0 mean 0, as Qt takes no negative sizes.
  const auto nonNegative = [](std::optional<double> length) {
    return length ? std::optional<double>(std::max(0.0, *length)) : std::nullopt;
  };
  // Limits are read just for a side without a fixed size. On a fixed side they stay unset, so a
  // fixed width of 80 is not widened by a minimum of 120.
  if (!look.fixedWidth) {
    look.minWidth = nonNegative(fixedAt(resolver, style, "btnMinWidth"));
    look.maxWidth = nonNegative(fixedAt(resolver, style, "btnMaxWidth"));
  }
  if (!look.fixedHeight) {
    look.minHeight = nonNegative(fixedAt(resolver, style, "btnMinHeight"));
    look.maxHeight = nonNegative(fixedAt(resolver, style, "btnMaxHeight"));
  }

  if (auto ring = fixedAt(resolver, style, "loadingSize")) {
    look.loadingSize = *ring;
  } else {
    // Without a style value the ring is 32% of the button height, kept between 12 and 24. A fixed
    // height of 50 gives 16; vertical padding 8 with font size 14 makes 30, whose 9.6 is raised to
    // 12; a height of 100 gives 32, lowered to 24.
    const double height = look.fixedHeight.value_or(2 * look.verticalPadding + look.fontSize);
    look.loadingSize = std::clamp(height * 0.32, 12.0, 24.0);
  }
  look.loadingColor = styleColor(resolver, style, "loadingColor").value_or(look.label);
  return look;
}

// Widget sizes are whole pixels, so a fraction goes up rather than cutting content: 40.2 becomes
// 41. The small subtraction absorbs floating-point noise, so 40.0000000001 stays 40.
int roundUp(double value) { return static_cast<int>(std::ceil(value - 1e-9)); }

}  // namespace

// The theme is kept by pointer and read again on each rebuild(), so it must outlive the button.
// The animations are children of the widget, which deletes them.
MButtonSetItem::MButtonSetItem(int index, MButtonSetDataItem data, Json style, const Json& theme,
                               bool fill, std::optional<std::string> forcedState,
                               std::function<void(int)> onTap, QWidget* parent)
    : QWidget(parent),
      index_(index),
      data_(std::move(data)),
      style_(std::move(style)),
      theme_(&theme),
      fill_(fill),
      forcedState_(std::move(forcedState)),
      onTap_(std::move(onTap)) {
  installButtonSetAccessibility();
  setAttribute(Qt::WA_Hover);
  setAttribute(Qt::WA_TranslucentBackground);
  transition_ = new QVariantAnimation(this);
  transition_->setStartValue(0.0);
  transition_->setEndValue(1.0);
  transition_->setDuration(kAnimationMs);
  connect(transition_, &QVariantAnimation::valueChanged, this, [this] { update(); });

  ring_ = new QVariantAnimation(this);
  ring_->setStartValue(0.0);
  ring_->setEndValue(1.0);
  ring_->setDuration(IndeterminateArc::kCycleMs);
  ring_->setLoopCount(-1);
  connect(ring_, &QVariantAnimation::valueChanged, this, [this] { update(); });

  focusRing_ = new FocusRing(this, this, 0);
  const bool enabled = !isInert();
  setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
  if (data_.semanticIdentifier) setIdentifier(this, QString::fromStdString(*data_.semanticIdentifier));
  // A screen reader says what the button shows; the identifier is for tests.
  setAccessibleName(labelText().simplified());
  if (data_.status == MButtonStatus::loading) {
    // Starting a stopped animation resets its time to zero, so the jump to the first frame has to
    // come after start().
    ring_->start();
    ring_->setCurrentTime(IndeterminateArc::kFirstFrameMs);
  }
  // Must come last: rebuild() reads transition_ and updates focusRing_, so both have to exist.
  // Without animation the button appears in its first look at once.
  rebuild(false);
}

// The animations are deleted with the QWidget base, after this class's own members are gone.
// Stopping them here ends their repaint callbacks while those members still exist.
MButtonSetItem::~MButtonSetItem() {
  transition_->stop();
  ring_->stop();
}

bool MButtonSetItem::isInert() const {
  return data_.status != MButtonStatus::normal || forcedState_ == "disabled";
}

bool MButtonSetItem::showsFocusRing() const {
  return !isInert() && (focusHighlight_ || forcedState_ == "focus");
}

// A forced state wins over the live flags. The view into forcedState_ serves just the call; what
// comes back is one of the state key constants, or nothing for the resting state.
std::optional<std::string_view> MButtonSetItem::stateKey() const {
  std::optional<std::string_view> forced;
  if (forcedState_) {
    forced = *forcedState_;
  }
  return mbutton_set::activeStateKey(forced, data_.status != MButtonStatus::normal, pressed_, hovered_);
}

Json MButtonSetItem::stateStyle() const {
  const ThemeResolver resolver(*theme_);
  return mbutton_set::resolveStateStyle(resolver, style_, stateKey());
}

QColor MButtonSetItem::shownBackground() const {
  // A transition that is not running counts as finished, whatever value it last held, so the
  // target colour shows.
  const double t = transition_->state() == QAbstractAnimation::Running
                       ? transition_->currentValue().toDouble()
                       : 1.0;
  return mixColors(from_.background, look_.background, t);
}

// The result depends on look_.maxLines, so look_ must be up to date before anything measures the
// label. "Save \r\n now" becomes "Save now" on a one-line button; "\r\n" is matched as a single
// break and takes the blanks around it along.
QString MButtonSetItem::labelText() const {
  QString text = QString::fromStdString(std::string(strip(data_.text)));
  // A line break in the label breaks the line where the button may take more than
  // one; otherwise it separates words like a space. Either way the words never glue.
  static const QRegularExpression breaks(QStringLiteral("[ \\t]*(\\r\\n|[\\r\\n\\x{2028}\\x{2029}])[ \\t]*"));
  text.replace(breaks, look_.maxLines > 1 ? QString(QChar::LineSeparator) : QStringLiteral(" "));
  return text;
}

QStringList MButtonSetItem::labelLines() const {
  return labelText().split(QChar::LineSeparator);
}

QFont MButtonSetItem::labelFont() const {
  QFont font = this->font();
  // Qt accepts only pixel sizes above zero, hence the floor of 1. Sizes are rounded to whole
  // pixels: 14.5 becomes 15.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(look_.fontSize))));
  font.setWeight(static_cast<QFont::Weight>(look_.fontWeight));
  return font;
}

// Brings everything that depends on the state up to date, and must run after each change of a
// flag. The order inside counts: the icon needs the new look's colour and size, and sizeHint()
// needs both the new look and the icon.
void MButtonSetItem::rebuild(bool animate) {
  const ThemeResolver resolver(*theme_);
  const MButtonSetItemLook previous = look_;
  // Taken before look_ is replaced, because it mixes from_ with the current look_. Starting the
  // next transition from this colour keeps the background from jumping when the pointer leaves
  // halfway through a fade.
  const QColor shown = shownBackground();
  look_ = computeLook(resolver, stateStyle(), data_);
  if (animate) {
    from_ = previous;
    from_.background = shown;
    transition_->stop();
    transition_->start();
  } else {
    // With both looks equal, a transition that is still running mixes identical colours and shows
    // no movement.
    from_ = look_;
  }
  if (data_.icon && data_.status != MButtonStatus::loading) {
    icon_ = mbutton_set::buildMButtonSetIcon(*data_.icon, look_.label, look_.iconSize,
                                             devicePixelRatioF());
  } else {
    icon_.reset();
  }

  // Sizes: fixed where the style fixes them, else the content within the limits.
  const QSize hint = sizeHint();
  if (look_.fixedWidth) {
    setMinimumWidth(hint.width());
    setMaximumWidth(hint.width());
  } else {
    // A stretched button may shrink below its content down to leastFlexibleWidth(), since its
    // label can be elided. A button that is not stretched keeps its hint as the minimum unless the
    // style sets one.
    if (fill_) {
      setMinimumWidth(roundUp(std::max(look_.minWidth.value_or(0), leastFlexibleWidth())));
    } else {
      setMinimumWidth(look_.minWidth ? roundUp(*look_.minWidth) : hint.width());
    }
    // The maximum is raised to the minimum if the style has them crossed, the same rule as in
    // sizeHint().
    setMaximumWidth(look_.maxWidth ? roundUp(std::max(*look_.maxWidth, look_.minWidth.value_or(0)))
                                   : QWIDGETSIZE_MAX);
  }
  setMinimumHeight(hint.height());
  setMaximumHeight(hint.height());
  // Ignored makes the layout disregard the hinted width and share out the row's space; a button
  // with a fixed width or in an unstretched set keeps its own size.
  setSizePolicy(fill_ && !look_.fixedWidth ? QSizePolicy::Ignored : QSizePolicy::Fixed,
                QSizePolicy::Fixed);
  updateGeometry();
  update();
  focusRing_->setRadius(look_.radius);
  focusRing_->setForced(showsFocusRing());
}

// Measures the icon and label without padding or border. A 16 icon, a gap of 8 and a label 40 wide
// at font size 14 give 64 by 17.5. While loading, the ring replaces both. The gap counts only
// between an icon and a non-empty label.
QSizeF MButtonSetItem::contentSize() const {
  if (data_.status == MButtonStatus::loading) {
    return {look_.loadingSize, look_.loadingSize};
  }
  const QString label = labelText();
  const QFontMetricsF metrics(labelFont());
  double width = 0;
  double height = 0;
  if (icon_) {
    width += look_.iconSize;
    height = look_.iconSize;
    if (!label.isEmpty() && look_.iconGap > 0) {
      width += look_.iconGap;
    }
  }
  if (!label.isEmpty()) {
    const QStringList lines = labelLines();
    double widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    width += widest;
    // Counts the label's explicit line breaks up to maxLines; wrapping that depends on the final
    // width is not foreseen here.
    const auto count = std::min<qsizetype>(lines.size(), std::max(1, look_.maxLines));
    height = std::max(height, look_.fontSize * kLineHeight * static_cast<double>(count));
  }
  return {width, height};
}

// Content of 64 by 17.5 with padding 12 and 8 and a border of 1 gives 90 by 35.5, returned as 90
// by 36. Where limits cross, the minimum wins: with a minimum of 120 and a maximum of 100 the
// width is 120.
QSize MButtonSetItem::sizeHint() const {
  const QSizeF content = contentSize();
  const double inset = look_.borderWidth;
  double width = look_.fixedWidth.value_or(content.width() + 2 * (look_.horizontalPadding + inset));
  double height = look_.fixedHeight.value_or(content.height() + 2 * (look_.verticalPadding + inset));
  if (!look_.fixedWidth) {
    if (look_.minWidth) width = std::max(width, *look_.minWidth);
    if (look_.maxWidth) width = std::min(width, std::max(*look_.maxWidth, look_.minWidth.value_or(0)));
  }
  if (!look_.fixedHeight) {
    if (look_.minHeight) height = std::max(height, *look_.minHeight);
    if (look_.maxHeight) height = std::min(height, std::max(*look_.maxHeight, look_.minHeight.value_or(0)));
  }
  return {roundUp(width), roundUp(height)};
}

QSize MButtonSetItem::minimumSizeHint() const {
  const QSize hint = sizeHint();
  if (fill_ && !look_.fixedWidth) {
    return {roundUp(std::max(look_.minWidth.value_or(0), leastFlexibleWidth())), hint.height()};
  }
  return hint;
}

double MButtonSetItem::leastFlexibleWidth() const {
  // A flexible label may shrink to its first character and an ellipsis, never to
  // nothing: the buttons of a crowded row stay tellable apart.
  double width = 2 * (look_.horizontalPadding + look_.borderWidth);
  if (data_.status == MButtonStatus::loading) return width + look_.loadingSize;
  const QString label = labelText();
  if (icon_) width += look_.iconSize + (!label.isEmpty() && look_.iconGap > 0 ? look_.iconGap : 0);
  if (!label.isEmpty()) {
    const QFontMetricsF metrics(labelFont());
    // A high surrogate is the first half of a two-unit character, so both units are kept together.
    // Labels of up to two units are not shortened.
    const QString shortest = label.size() <= 2 ? label : label.left(label.at(0).isHighSurrogate() ? 2 : 1) + QChar(0x2026);
    // A narrow label can take less room than its first character plus the ellipsis, so the smaller
    // of the two counts.
    width += std::min(metrics.horizontalAdvance(label), metrics.horizontalAdvance(shortest));
  }
  // The minimum must not exceed the preferred width, which a maximum from the style may have made
  // smaller.
  return std::min(width, static_cast<double>(sizeHint().width()));
}

void MButtonSetItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double t = transition_->state() == QAbstractAnimation::Running
                       ? transition_->currentValue().toDouble()
                       : 1.0;
  const QColor background = mixColors(from_.background, look_.background, t);
  const QColor border = mixColors(from_.border, look_.border, t);
  const QColor label = mixColors(from_.label, look_.label, t);

  const QRectF box = QRectF(rect());
  // Corners cannot be rounder than half the shorter side: radius 50 on a 40 by 20 button becomes
  // 10, a pill shape.
  const double radius = std::min(look_.radius, std::min(box.width(), box.height()) / 2);
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  painter.fillPath(shape, background);
  if (look_.borderWidth > 0) {
    // A pen paints half its width on each side of the path. Moving the path in by that half, and
    // shrinking the radius with it, keeps the whole border inside the widget.
    const double half = look_.borderWidth / 2;
    QPen pen(border, look_.borderWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(half, half, -half, -half), std::max(0.0, radius - half),
                            std::max(0.0, radius - half));
  }

  const double insetX = look_.horizontalPadding + look_.borderWidth;
  const double insetY = look_.verticalPadding + look_.borderWidth;
  const QRectF content = box.adjusted(insetX, insetY, -insetX, -insetY);

  if (data_.status == MButtonStatus::loading) {
    const double edge = look_.loadingSize;
    const QRectF ring(box.center().x() - edge / 2, box.center().y() - edge / 2, edge, edge);
    paintIndeterminateArc(painter, ring, kRingStroke, look_.loadingColor, std::nullopt,
                          ring_->currentValue().toDouble());
    return;
  }

  const QString text = labelText();
  const QFont font = labelFont();
  const QFontMetricsF metrics(font);
  // Flexible means the width is set from outside rather than by the label, so the text may have to
  // shrink and textAlign has room to act. Other buttons centre the row whatever textAlign says.
  const bool flexible = fill_ || look_.fixedWidth.has_value();
  const double iconWidth = icon_ ? look_.iconSize + (!text.isEmpty() && look_.iconGap > 0 ? look_.iconGap : 0) : 0;
  double textWidth = 0;
  for (const QString& line : labelLines()) textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
  if (flexible) {
    textWidth = std::min(textWidth, std::max(0.0, content.width() - iconWidth));
  }
  const double rowWidth = iconWidth + textWidth;
  double x = content.left() + (content.width() - rowWidth) / 2;
  if (flexible && look_.textAlign == Qt::AlignLeft) {
    x = content.left();
  } else if (flexible && look_.textAlign == Qt::AlignRight) {
    x = content.right() - rowWidth;
  }

  if (icon_ && !icon_->isNull()) {
    const QRectF target(x, content.center().y() - look_.iconSize / 2, look_.iconSize, look_.iconSize);
    painter.drawImage(target, *icon_);
  }
  x += iconWidth;
  if (text.isEmpty()) {
    return;
  }

  painter.setFont(font);
  painter.setPen(label);
  const double lineHeight = look_.fontSize * kLineHeight;
  const double available = flexible ? textWidth : std::max(textWidth, content.right() - x);
  // The clip is set after the background and icon are drawn, so it affects only the text. It spans
  // the full height and cuts at the sides.
  if (look_.overflow == "clip") {
    painter.setClipRect(QRectF(x, box.top(), available, box.height()));
  }

  // Lay the label out in up to maxLines lines; the last one ends in an ellipsis
  // unless the overflow is "clip" or "visible".
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(look_.maxLines > 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout.setTextOption(option);
  std::vector<std::pair<int, int>> lines;  // start, length
  layout.beginLayout();
  // Runs to the end of the text, even past maxLines, since the surplus lines are what reveals that
  // the label was cut. A one-line label gets a practically unlimited width, leaving any shortening
  // to the drawing loop.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(look_.maxLines > 1 ? available : 1e6);
    lines.emplace_back(line.textStart(), line.textLength());
  }
  layout.endLayout();
  const bool truncated = static_cast<int>(lines.size()) > look_.maxLines;
  lines.resize(std::min<size_t>(lines.size(), static_cast<size_t>(look_.maxLines)));
  const double blockHeight = lineHeight * static_cast<double>(lines.size());
  double y = content.center().y() - blockHeight / 2;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The last line shown takes all the remaining text, not just its own part, so that eliding
    // sees the words that did not fit.
    QString piece = text.mid(lines[i].first, i + 1 == lines.size() ? -1 : lines[i].second);
    piece = piece.trimmed();
    const bool ellipsis = look_.overflow != "clip" && look_.overflow != "visible";
    // Half a pixel of tolerance keeps rounding in the measurements from putting an ellipsis on a
    // label that fits.
    if (ellipsis && (metrics.horizontalAdvance(piece) > available + 0.5 || (truncated && i + 1 == lines.size()))) {
      piece = metrics.elidedText(piece, Qt::ElideRight, available);
    }
    const double pieceWidth = metrics.horizontalAdvance(piece);
    double lineX = x;
    // Here available is at most the widest line's width, so this moves the shorter lines of a
    // label with several.
    if (flexible && look_.textAlign == Qt::AlignHCenter) {
      lineX = x + (available - pieceWidth) / 2;
    } else if (flexible && look_.textAlign == Qt::AlignRight) {
      lineX = x + available - pieceWidth;
    }
    // Centres the font's ascent and descent in the line: a line height of 17.5 with ascent 13 and
    // descent 3 leaves 0.75 above, so the baseline lies 13.75 below y.
    const double baseline = y + (lineHeight - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    painter.drawText(QPointF(lineX, baseline), piece);
    y += lineHeight;
  }
}

void MButtonSetItem::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (isInert() || hovered_) {
    return;
  }
  hovered_ = true;
  rebuild(true);
}

// Leaving drops the press along with the hover, so a release that arrives afterwards finds
// pressed_ false and does not tap.
void MButtonSetItem::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (!hovered_ && !pressed_) {
    return;
  }
  hovered_ = false;
  pressed_ = false;
  rebuild(true);
}

void MButtonSetItem::mousePressEvent(QMouseEvent* event) {
  if (isInert() || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  pressed_ = true;
  rebuild(true);
}

void MButtonSetItem::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_ || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  pressed_ = false;
  // Tested before rebuild(), which may change the widget's size for the new state. The tap comes
  // last, so the callback finds the button no longer pressed.
  const bool inside = rect().contains(event->position().toPoint());
  rebuild(true);
  if (inside) {
    tap();
  }
}

void MButtonSetItem::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
      // An inert button passes the key on to QWidget, which ignores it, so a parent can still
      // handle it.
      if (!isInert()) {
        tap();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void MButtonSetItem::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  focused_ = true;
  // The highlight is for keyboard users; a click focuses without it.
  focusHighlight_ = isKeyboardFocusReason(event->reason());
  // Focus does not enter the state key, so the look stays the same; the rebuild is what passes the
  // new highlight on to the focus ring.
  rebuild(false);
}

void MButtonSetItem::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  focused_ = false;
  focusHighlight_ = false;
  rebuild(false);
}

void MButtonSetItem::tap() {
  // Checked again here because activate() reaches this method without passing the input handlers'
  // own tests.
  if (onTap_ && !isInert()) {
    onTap_(index_);
  }
}

}  // namespace tolm
