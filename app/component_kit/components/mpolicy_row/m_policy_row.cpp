/*
 * Shows a check box beside a sentence with tappable policy links and reports toggles and link taps
 * through the callbacks in its properties. arrangementFor computes the geometry for a width;
 * resizeEvent stores it in arrangement_, places the children and lays the keyboard stops over the
 * links. Painting and hit testing in the text view read that same arrangement, so what is drawn
 * and what is tapped agree. Pointer and keyboard activation both end in policyTapped. The children
 * point back at the row or its style and rely on it outliving them.
 */
#include "app/component_kit/components/mpolicy_row/m_policy_row.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/core/accessibility.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace tolm {

// The drawn box: border, fill and, when checked, a white check mark.
class PolicyCheckboxBox : public QWidget {
 public:
  // Keeps a pointer to the row's style, not a copy, so the style must stay in place while the box
  // lives.
  PolicyCheckboxBox(const MPolicyRowStyle& style, QWidget* parent) : QWidget(parent), style_(&style) {
    setObjectName(MPolicyRow::kCheckboxBoxKey);
    // Clicks must pass through to the PolicyCheckbox underneath, which does the toggling.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setChecked(bool checked) {
    checked_ = checked;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double edge = style_->boxEdge;
    // Guards the divisions by edge below.
    if (edge <= 0) return;
    // Drawn at the box's own edge and scaled to fill the slot.
    painter.scale(width() / edge, height() / edge);
    const QColor border = checked_ ? style_->linkColor : style_->iconColor;
    const QColor fill = checked_ ? style_->linkColor : style_->checkboxFillColor;
    QPainterPath outer;
    outer.addRoundedRect(QRectF(0, 0, edge, edge), 2, 2);
    painter.fillPath(outer, fill);
    const double bw = style_->borderWidth;
    // The border is a ring, the outer shape minus an inset one. With edge 20 and border 1.5 the
    // inner square is 17 wide with corner radius 0.5, so the band stays even round the corners.
    if (bw > 0) {
      QPainterPath inner;
      inner.addRoundedRect(QRectF(bw, bw, edge - 2 * bw, edge - 2 * bw), std::max(0.0, 2 - bw), std::max(0.0, 2 - bw));
      painter.fillPath(outer.subtracted(inner), border);
    }
    if (checked_) {
      // The check glyph in a 24-unit icon box, 0.72 x the edge, centred.
      const double glyph = 0.72 * edge;
      // For edge 20 the glyph is 14.4 wide, which leaves a margin of 2.8 on each side and a scale
      // of 0.6 per icon unit.
      painter.translate((edge - glyph) / 2, (edge - glyph) / 2);
      painter.scale(glyph / 24, glyph / 24);
      QPainterPath check;
      check.moveTo(9, 16.17);
      check.lineTo(4.83, 12);
      check.lineTo(3.41, 13.41);
      check.lineTo(9, 19);
      check.lineTo(21, 7);
      check.lineTo(19.59, 5.59);
      check.closeSubpath();
      painter.fillPath(check, Qt::white);
    }
  }

 private:
  const MPolicyRowStyle* style_;
  bool checked_ = false;
};

// The check box's tap target and accessibility node.
class PolicyCheckbox : public QAbstractButton {
 public:
  PolicyCheckbox(const MPolicyRowStyle& style, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(MPolicyRow::kCheckboxKey);
    setAccessibleKind(this, AccessibleKind::checkBox);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    box_ = new PolicyCheckboxBox(style, this);
    new FocusRing(this, this, 2);
  }
  // Button state and drawn box are separate and must change together: the first serves Qt and
  // assistive tools, the second is what is seen.
  void setCheckedLook(bool checked) {
    setChecked(checked);
    box_->setChecked(checked);
  }

 protected:
  // Empty on purpose: the base class requires a paintEvent, and the child box does the drawing.
  void paintEvent(QPaintEvent*) override {}
  void resizeEvent(QResizeEvent*) override { box_->setGeometry(rect()); }
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  PolicyCheckboxBox* box_;
};

// The sentence: draws the laid-out text (scaled down when kept on one line) and
// turns taps on links into policy taps.
class PolicyTextView : public QWidget {
 public:
  // Mouse tracking delivers moves with no button held, which the hover cursor needs.
  explicit PolicyTextView(MPolicyRow* row) : QWidget(row), row_(row) { setMouseTracking(true); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const auto& a = row_->arrangement_;
    painter.scale(a.textScale, a.textScale);
    row_->text_.paint(painter, a.textWidth, a.singleLine);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (linkAt(event->position()) >= 0) {
      setCursor(Qt::PointingHandCursor);
    } else {
      unsetCursor();
    }
  }
  // A press off the links is left unaccepted, so it travels on to the parent widget.
  void mousePressEvent(QMouseEvent* event) override {
    pressedLink_ = event->button() == Qt::LeftButton ? linkAt(event->position()) : -1;
    event->setAccepted(pressedLink_ >= 0);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const int link = linkAt(event->position());
    // Cleared before the callback runs, so each press can lead to one tap at most. The tap counts
    // only if press and release hit the same link.
    const int pressed = std::exchange(pressedLink_, -1);
    // Last: the caller may delete the row (and this view) in its callback.
    if (pressed >= 0 && link == pressed) row_->policyTapped(link);
  }

 private:
  // Undoes the paint scale before asking the layout: at scale 0.5, a pointer at x 50 is at 100 in
  // text coordinates. The fallback of 1 avoids dividing by zero.
  int linkAt(QPointF position) const {
    const auto& a = row_->arrangement_;
    const double scale = a.textScale > 0 ? a.textScale : 1;
    return row_->text_.linkAt(position / scale, a.textWidth, a.singleLine);
  }

  MPolicyRow* row_;
  int pressedLink_ = -1;
};

// A keyboard stop over one link of the sentence: Tab reaches it, Enter or Space opens
// it. The pointer goes through to the sentence, which handles the taps.
class PolicyLinkStop final : public QWidget {
 public:
  PolicyLinkStop(MPolicyRow* row, int index, const QString& text) : QWidget(row), row_(row), index_(index) {
    setObjectName(QStringLiteral("m-policy-row-link-%1").arg(index));
    setAccessibleKind(this, AccessibleKind::link);
    setAccessibleName(text);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::TabFocus);
    new FocusRing(this, this, 2);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      event->accept();
      row_->policyTapped(index_);  // last: the caller may delete the row
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  MPolicyRow* row_;
  int index_;
};

namespace {

QStringList toStringList(const std::vector<std::string>& texts) {
  QStringList list;
  for (const std::string& text : texts) list.push_back(QString::fromStdString(text));
  return list;
}

}  // namespace

// The initialisers build on each other: the style reads props_, and the text reads props_ and
// style_. Members are initialised in declaration order, so the class must declare them in this
// order.
MPolicyRow::MPolicyRow(MPolicyRowProps props, QWidget* parent)
    : QWidget(parent),
      props_(std::move(props)),
      style_(MPolicyRowStyle::resolve(props_.variant, props_.theme ? *props_.theme : tolmTheme())),
      text_(QString::fromStdString(props_.text),
            buildPolicySpans(QString::fromStdString(props_.text), toStringList(props_.policyTexts)),
            style_.fontSize, style_.textColor, style_.linkColor),
      checked_(props_.checked) {
  checkbox_ = new PolicyCheckbox(style_, this);
  checkbox_->setCheckedLook(checked_);
  if (props_.checkboxSemanticIdentifier) {
    setIdentifier(checkbox_, QString::fromStdString(*props_.checkboxSemanticIdentifier));
  }
  // The box is named by the sentence it agrees to.
  checkbox_->setAccessibleName(QString::fromStdString(props_.text).simplified());
  // clicked comes from user activation and not from setChecked, so setCheckedLook can be called in
  // toggled() without looping back.
  QObject::connect(checkbox_, &QAbstractButton::clicked, this, [this] { toggled(); });
  textView_ = new PolicyTextView(this);
  // Created after the check box and the text view, so Tab goes from the box through the links in
  // order.
  for (int i = 0; i < static_cast<int>(props_.policyTexts.size()); ++i) {
    linkStops_.push_back(new PolicyLinkStop(this, i, QString::fromStdString(props_.policyTexts[static_cast<size_t>(i)])));
  }
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Gives linkRect and painting a valid arrangement before the first resize event.
  arrangement_ = arrangementFor(width());
}

// Pure measurement: it changes no member, so sizeHint and heightForWidth can try widths without
// disturbing the placed children.
MPolicyRow::Arrangement MPolicyRow::arrangementFor(double width) const {
  Arrangement a;
  const double slot = style_.slot;
  const double gap = style_.gap;
  const double natural = text_.naturalWidth();
  a.textWidth = std::max(0.0, width - slot - gap);
  a.singleLine = text_.shouldKeepOnSingleLine(a.textWidth);
  double offset = 0;
  if (a.textWidth > 0) {
    const double first = text_.firstLineHeight(a.textWidth);
    // Centres the box on the first line, not on the whole text: a first line of 36 and a slot of
    // 24 shift it down by 6. The clamp limits the shift to 4 up and 8 down, before the style's own
    // offset is added.
    if (first > 0) offset = std::clamp((first - slot) / 2, -4.0, 8.0);
  }
  a.checkboxOffset = offset + style_.checkboxOffsetY;
  double textWidth = 0;
  double textHeight = 0;
  double left = 0;
  if (a.singleLine) {
    // A kept line that is too long is shrunk, not wrapped: natural width 210 in 200 gives a scale
    // of about 0.952, and the height shrinks with it. A shorter line keeps scale 1, and box and
    // text are centred together.
    const double shown = std::clamp(natural, 0.0, a.textWidth);
    a.textScale = natural > shown && natural > 0 ? shown / natural : 1;
    textWidth = shown;
    textHeight = text_.lineBoxHeight() * a.textScale;
    left = (width - (slot + gap + shown)) / 2;
  } else {
    textWidth = a.textWidth;
    textHeight = text_.heightAt(a.textWidth);
  }
  // The shifted box keeps its room, so a child widget is never clipped by the row.
  const double lift = std::max(0.0, -a.checkboxOffset);
  // With an offset of -2, slot 24 and text height 40, lift is 2: the box starts at 0, the text at
  // 2, and the row needs 42.
  a.height = std::max(lift + textHeight, lift + a.checkboxOffset + slot);
  a.checkboxRect = QRectF(left, lift + a.checkboxOffset, slot, slot);
  a.textRect = QRectF(left + slot + gap, lift, textWidth, textHeight);
  return a;
}

void MPolicyRow::resizeEvent(QResizeEvent*) {
  // Must come first, since linkRect below reads the stored arrangement.
  arrangement_ = arrangementFor(width());
  // The whole is centred in the height it is given.
  const double top = std::max(0.0, (height() - arrangement_.height) / 2);
  arrangement_.checkboxRect.translate(0, top);
  arrangement_.textRect.translate(0, top);
  const auto place = [](QWidget* widget, const QRectF& rect) {
    // Sizes are rounded up so that a fractional width or height doesn't cut off the content.
    widget->setGeometry(QRect(static_cast<int>(std::lround(rect.x())), static_cast<int>(std::lround(rect.y())),
                              static_cast<int>(std::ceil(rect.width())), static_cast<int>(std::ceil(rect.height()))));
  };
  place(checkbox_, arrangement_.checkboxRect);
  place(textView_, arrangement_.textRect);
  // Runs after the text view is placed, because linkRect adds that view's position. A link without
  // bounds has its stop hidden, which also takes it out of the Tab order.
  for (int i = 0; i < static_cast<int>(linkStops_.size()); ++i) {
    const std::optional<QRectF> link = linkRect(i);
    QWidget* stop = linkStops_[static_cast<size_t>(i)];
    stop->setVisible(link.has_value());
    if (link) place(stop, *link);
  }
}

std::optional<QRectF> MPolicyRow::linkRect(int policyIndex) const {
  auto bounds = text_.linkBounds(policyIndex, arrangement_.textWidth, arrangement_.singleLine);
  if (!bounds) return std::nullopt;
  // Scale first, then move: at scale 0.5, a link at x 100 in a view at x 32 lands at 82 in the
  // row.
  const double s = arrangement_.textScale;
  return QRectF(bounds->x() * s, bounds->y() * s, bounds->width() * s, bounds->height() * s)
      .translated(QPointF(textView_->pos()));
}

QSize MPolicyRow::sizeHint() const {
  const double width = style_.slot + style_.gap + text_.naturalWidth();
  // The height is measured at the rounded width, the one a layout would really give.
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(arrangementFor(std::ceil(width)).height))};
}

QSize MPolicyRow::minimumSizeHint() const {
  return {static_cast<int>(std::ceil(style_.slot + style_.gap)), static_cast<int>(std::ceil(style_.slot))};
}

int MPolicyRow::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(arrangementFor(width).height));
}

// Compares with the last property value, not with checked_, so passing the same value again leaves
// a user's toggle standing. onChanged isn't called from here.
void MPolicyRow::setCheckedProperty(bool checked) {
  if (checked == props_.checked) return;
  props_.checked = checked;
  checked_ = checked;
  checkbox_->setCheckedLook(checked_);
}

void MPolicyRow::toggled() {
  // The row flips its own flag and then pushes it to the button, so checked_ decides what is
  // shown.
  checked_ = !checked_;
  checkbox_->setCheckedLook(checked_);
  // Copies: the caller may delete the row inside its callback; nothing after it.
  if (auto onChanged = props_.onChanged) onChanged(checked_);
}

void MPolicyRow::policyTapped(int index) {
  // The callback is copied first, so it stays alive even if the row is deleted while it runs.
  if (auto onPolicyTap = props_.onPolicyTap) onPolicyTap(index);
}

}  // namespace tolm
