/*
 * Paints a row of code cells and lays an invisible line edit over them that takes keys and focus.
 * The text lives in three places: the controller, the hidden field and shown_, the clamped copy
 * that is painted. Typing and pasting write the controller first and end in handleChanged(), which
 * calls the callbacks; other controller changes come in through handleControllerChanged(), which
 * calls none. While syncing_ is set, the controller's notice is ignored, so a write does not echo.
 * rebuild() turns the props into style_, from which cellLooks() works out what paintCells() draws.
 * Listeners and callbacks may delete the input, so code that follows them checks a QPointer first.
 */
#include "app/component_kit/components/mcode_input/mcode_input.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QTimerEvent>
#include <QValidator>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mcode_input/graphemes.h"
#include "app/component_kit/components/minput/elided_text.h"
#include "app/component_kit/components/minput/field_selection.h"
#include "app/component_kit/core/field_release.h"
#include "app/component_kit/core/text_form.h"
#include "app/component_kit/state/state_style_resolver.h"
#include "app/component_kit/theme/style_read.h"

namespace tolm {

// The invisible field that takes the typing. It paints nothing but stays in the
// accessibility tree; the platform's paste shortcut goes to the input's own paste.
class HiddenCodeField final : public QLineEdit {
 public:
  explicit HiddenCodeField(QWidget* parent) : QLineEdit(parent) {
    setObjectName("mcodeinput-field");
    setFrame(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    // These are hints to an input method, not a filter: typed letters still pass, because the
    // validator only counts graphemes and only paste drops non-digits.
    setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  }
  std::function<void()> onPaste;
  // Tells the input's destructor whether one of this field's handlers is still running, in which
  // case the field can't be deleted on the spot.
  bool handlingEvent() const { return depth_.inside(); }

 protected:
  bool event(QEvent* event) override {
    // The deferred delete ends this object inside the call: nothing to count after it.
    if (event->type() == QEvent::DeferredDelete) return QLineEdit::event(event);
    EventDepth::Scope scope(depth_);
    return QLineEdit::event(event);
  }
  // The base class is not called, so neither text nor caret is drawn over the cells painted
  // underneath.
  void paintEvent(QPaintEvent*) override {}
  void keyPressEvent(QKeyEvent* event) override {
    // Caught before QLineEdit sees it, which would insert the clipboard text unfiltered at the
    // caret. The key is used up even when onPaste is empty.
    if (event->matches(QKeySequence::Paste)) {
      event->accept();
      if (onPaste) onPaste();
      return;
    }
    QLineEdit::keyPressEvent(event);
  }

 private:
  EventDepth depth_;
};

// Refuses input of more graphemes than there are cells, as maxLength does for
// UTF-16 units (which would split characters outside the Basic Multilingual Plane).
class GraphemeLimit final : public QValidator {
 public:
  explicit GraphemeLimit(QObject* parent) : QValidator(parent) {}
  void setLimit(int limit) { limit_ = limit; }
  int limit() const { return limit_; }
  State validate(QString& input, int&) const override {
    // Invalid, not Intermediate, makes the line edit refuse the keystroke instead of accepting it
    // for now.
    return graphemeCount(input) <= limit_ ? Acceptable : Invalid;
  }

 private:
  int limit_ = 6;
};

// The area the cells are painted in; the hidden field covers it.
class CodeCellArea final : public QWidget {
 public:
  CodeCellArea(MCodeInput* input, QWidget* parent) : QWidget(parent), input_(input) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  QSize sizeHint() const override {
    // An unbounded width gives the natural size: six cells of 48 with gaps of 4 ask for 308 by 48.
    // An automatic gap counts as 0 here.
    CodeCellGeometry g = input_->cellGeometryAt(std::numeric_limits<double>::infinity());
    return QSize(int(std::ceil(g.rowWidth())), int(std::ceil(g.cellEdge)));
  }
  // Lets a layout make the row narrower than its size hint; the cells then scale down.
  QSize minimumSizeHint() const override { return QSize(0, 0); }
  bool hasHeightForWidth() const override { return true; }
  // With the same six cells a width of 200 gives an edge of 31.2, rounded up to 32 so that the
  // cells are not cut off.
  int heightForWidth(int width) const override { return int(std::ceil(input_->cellGeometryAt(width).cellEdge)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    input_->paintCells(painter, rect());
  }
  void resizeEvent(QResizeEvent*) override {
    for (QObject* child : children()) {
      // Keeps the hidden field over the whole row, so a click on any cell reaches it.
      if (auto* widget = qobject_cast<QWidget*>(child)) widget->setGeometry(rect());
    }
  }

 private:
  MCodeInput* input_;
};

namespace {

// The height follows the width: cells shrink with it and the error line wraps.
QSizePolicy heightForWidthPolicy(QSizePolicy::Policy horizontal) {
  QSizePolicy policy(horizontal, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  return policy;
}

}  // namespace

MCodeInput::MCodeInput(MCodeInputProps props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  area_ = new CodeCellArea(this, this);
  field_ = new HiddenCodeField(area_);
  field_->onPaste = [this] { pasteFromClipboard(); };
  field_->installEventFilter(this);
  // Focus requested on the input lands on the field that takes the keys.
  setFocusProxy(field_);
  focusRing_ = new FocusRing(field_, area_, 0);
  column->addWidget(area_);
  errorGap_ = new QWidget(this);
  errorLine_ = new ElidedText(this);
  errorLine_->setObjectName("mcodeinput-error-text");
  column->addWidget(errorGap_);
  column->addWidget(errorLine_);

  // textEdited is sent for the user's edits but not for setText(), so syncField() does not lead
  // back here.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (syncing_) return;
    syncing_ = true;
    // Another listener of a caller's controller may delete this input.
    const QPointer<MCodeInput> alive(this);
    controller_->setValue(TextEditingValue::withCaret(text, field_->cursorPosition()));
    if (!alive) return;
    syncing_ = false;
    // The controller's notice was ignored while syncing_ was set, so its work is done here, before
    // handleChanged() runs the callbacks.
    handleControllerChanged();
    handleChanged(text);
  });

  controller_.attach(props_.controller, [&] { return new TextController(clampValue(props_.value)); });
  // A caller's controller decides the first text; props_.value counts only without one.
  shown_ = props_.controller ? clampValue(controller_->text()) : clampValue(props_.value);
  syncField();
  rebuild();
  // Focus given before the input is shown goes nowhere: it is taken once it shows.
  focusWhenShown_ = props_.autofocus;
  if (focusWhenShown_ && isVisible()) {
    focusWhenShown_ = false;
    field_->setFocus(Qt::OtherFocusReason);
  }
}

void MCodeInput::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, such as a restored window, and does not use
  // up the request for focus.
  if (focusWhenShown_ && !event->spontaneous()) {
    focusWhenShown_ = false;
    field_->setFocus(Qt::OtherFocusReason);
  }
}

MCodeInput::~MCodeInput() {
  cancelLongPress();
  removePasteMenu();
  // The field outlives this part of the object, since child widgets are destroyed in the QWidget
  // destructor, so its events must stop coming here first.
  field_->removeEventFilter(this);
  controller_.detach();
  // Deleted from a callback of the field's own key handler: the field finishes that
  // handler first and goes afterwards.
  if (field_->handlingEvent()) {
    // The callback captures this input, which will be gone while the field finishes its handler.
    field_->onPaste = nullptr;
    setFocusProxy(nullptr);
    releaseAfterItsEvent(field_, this);
  }
}

QLineEdit* MCodeInput::field() const { return field_; }

QString MCodeInput::clampValue(const QString& text) const { return leftGraphemes(text, cellCount()); }

int MCodeInput::activeIndex() const {
  const int n = cellCount();
  const int shown = graphemeCount(shown_);
  // With six cells, three characters make index 3 active, while six characters keep it at 5.
  return shown < n ? shown : n - 1;
}

int MCodeInput::fieldLimit() const {
  const auto* limit = dynamic_cast<const GraphemeLimit*>(field_->validator());
  // The validator is installed by rebuild(); without one the line edit's own limit is reported.
  return limit ? limit->limit() : field_->maxLength();
}

void MCodeInput::handleChanged(const QString& text) {
  const QString t = clampValue(text);
  const QPointer<MCodeInput> alive(this);
  // Text that was too long is written back cut, with the caret at its end. syncing_ is off by now,
  // so the controller's notice also brings the field into step.
  if (t != text) controller_->setValue(TextEditingValue::withCaret(t, int(t.size())));
  if (!alive) return;
  shown_ = t;
  update();
  area_->update();
  // The callbacks may delete this input: copy them first and stop once it is gone.
  const auto onChanged = props_.onChanged;
  // Completion is reported for each change that leaves all cells full, not just the first, and
  // after onChanged.
  const auto onCompleted = graphemeCount(t) == cellCount() ? props_.onCompleted : nullptr;
  if (onChanged) onChanged(t);
  if (alive && onCompleted) onCompleted(t);
}

void MCodeInput::handleControllerChanged() {
  syncField();
  // Only the painted copy is cut: with six cells, a caller's text of eight characters stays whole
  // in the controller while its first six are shown.
  QString c = clampValue(controller_->text());
  if (c != shown_) {
    shown_ = c;
    area_->update();
  }
}

void MCodeInput::syncField() {
  // The earlier value is put back at the end, so a call made during a guarded write would not lift
  // that guard too soon.
  bool wasSyncing = syncing_;
  syncing_ = true;
  const TextEditingValue& v = controller_->value();
  // setText() clears the undo history and moves the cursor, so it is skipped when the text already
  // matches.
  if (field_->text() != v.text) field_->setText(v.text);
  showSelection(*field_, v);
  syncing_ = wasSyncing;
}

void MCodeInput::moveCaretToEnd() {
  int end = int(controller_->text().size());
  // The controller is told only when its caret is elsewhere, which spares its listeners a needless
  // notice. The field's cursor is set in either case, as it may differ from the controller's.
  if (!controller_->value().isCaretAt(end)) controller_->setSelection(end, end);
  field_->setCursorPosition(end);
}

void MCodeInput::setProps(MCodeInputProps props) {
  MCodeInputProps old = std::move(props_);
  props_ = std::move(props);
  // A new controller brings its own text along. Otherwise the value prop is followed only when the
  // input owns its controller and the prop itself changed, so a parent that passes "" again does
  // not wipe out a typed "123".
  if (props_.controller != old.controller) {
    controller_.detach();
    controller_.attach(props_.controller, [&] { return new TextController(clampValue(props_.value)); });
    shown_ = clampValue(controller_->text());
    syncField();
  } else if (controller_.owned() && props_.value != old.value) {
    QString next = clampValue(props_.value);
    // A parent that hands the typed text back as the new value changes nothing here, so the caret
    // stays where it is.
    if (next != shown_) {
      shown_ = next;
      // No caret until the next focus or tap.
      controller_->setValue(TextEditingValue{next});
    }
  }
  rebuild();
}

void MCodeInput::rebuild() {
  ThemeResolver resolver(*props_.theme);
  StateStyleResolver states(resolver);
  std::optional<std::string_view> key;
  // Only the disabled state selects a style layer. Focus and error are decided for each cell in
  // cellLooks(), so a focus change needs a repaint but no rebuild.
  if (props_.disabled) key = kDisabledStateKey;
  Json layout = states.resolve(props_.variant.layout(), key);
  Json appearance = states.resolve(props_.variant.appearance(), key);
  Style s;
  if (props_.cellSize) {
    s.edge = *props_.cellSize;
  } else {
    s.edge = styleDimension(resolver, layout, "cellSize").value_or(48);
  }
  // The cellGap prop wins over the variant's entry. "auto" from either source clears the gap, and
  // a missing or unreadable value falls back to 4.
  Json gapSource = props_.cellGap ? Json(props_.cellGap->toStdString()) : Json();
  if (!props_.cellGap) {
    if (const Json* entry = jsonEntry(layout, "cellGap")) gapSource = *entry;
  }
  if (strip(textForm(gapSource)) == "auto") {
    s.gap.reset();
  } else {
    s.gap = resolver.resolveDimension(gapSource).value_or(4);
  }
  s.radius = styleDimension(resolver, layout, "borderRadius").value_or(8);
  s.borderWidth = styleDimension(resolver, layout, "borderWidth").value_or(1);
  s.errorGap = styleDimension(resolver, layout, "errorGap").value_or(4);
  s.fontSize = styleDimension(resolver, layout, "fontSize").value_or(24);
  s.weight = parseCodeFontWeight(resolver, jsonEntry(layout, "fontWeight"));
  s.cellBg = styleColor(resolver, appearance, "cellBg").value_or(QColor(0xF1, 0xF6, 0xFB));
  s.border = styleColor(resolver, appearance, "borderColor").value_or(QColor(0xD9, 0xDD, 0xE5));
  s.focusedBorder = styleColor(resolver, appearance, "focusedBorderColor").value_or(QColor(0x16, 0x77, 0xFF));
  s.errorBorder = styleColor(resolver, appearance, "errorBorderColor").value_or(QColor(0xF5, 0x6C, 0x6C));
  s.text = styleColor(resolver, appearance, "textColor").value_or(QColor(0x30, 0x31, 0x33));
  s.error = styleColor(resolver, appearance, "errorColor").value_or(QColor(0xF5, 0x6C, 0x6C));
  style_ = s;
  focusRing_->setRadius(s.radius);

  // The hidden field.
  auto* limit = dynamic_cast<GraphemeLimit*>(const_cast<QValidator*>(field_->validator()));
  // The validator is created once and belongs to the field; later calls only change its limit, so
  // a new maxLength takes effect at once.
  if (!limit) {
    limit = new GraphemeLimit(field_);
    field_->setValidator(limit);
  }
  limit->setLimit(cellCount());
  field_->setEnabled(!props_.disabled);
  field_->setAccessibleName(props_.label.simplified());
  setCursor(props_.disabled ? Qt::ArrowCursor : Qt::IBeamCursor);
  // The field covers the cells, so its cursor shape is the one the user sees there.
  field_->setCursor(cursor());
  if (props_.disabled) {
    cancelLongPress();
    removePasteMenu();
  }

  // Width rule: the automatic gap spreads over whatever the parent offers.
  WidthRule rule = parseWidthRule(props_.width);
  // setFixedWidth() sets both bounds, so they are released first; otherwise a change from "200px"
  // to "auto" would stay at 200.
  setMinimumWidth(0);
  setMaximumWidth(QWIDGETSIZE_MAX);
  if (auto* fixed = std::get_if<double>(&rule)) {
    setFixedWidth(std::max(0, int(std::lround(*fixed))));
  } else if (std::holds_alternative<FullWidth>(rule) || !style_.gap) {
    // An automatic gap needs the parent's width to spread over; at its natural width the row would
    // have no gaps at all.
    setSizePolicy(heightForWidthPolicy(QSizePolicy::Expanding));
  } else {
    // The size hint is the upper bound: the row may shrink but does not stretch.
    setSizePolicy(heightForWidthPolicy(QSizePolicy::Maximum));
  }

  // The error line.
  bool hasLine = !props_.errorText.isEmpty();
  errorGap_->setFixedHeight(int(std::lround(style_.errorGap)));
  errorGap_->setVisible(hasLine);
  errorLine_->setVisible(hasLine);
  errorLine_->setText(props_.errorText);
  errorLine_->setColor(style_.error);
  QFont font = QApplication::font();
  font.setPixelSize(12);
  errorLine_->setFontStyle(font, 1.4);
  errorLine_->setMaxLines(1000);
  // Cell count and style affect the size hint and height, so the layout has to ask for them again.
  area_->updateGeometry();
  updateGeometry();
  area_->update();
}

CodeCellGeometry MCodeInput::cellGeometryAt(double width) const {
  return codeCellGeometry(width, cellCount(), style_.edge, style_.gap, style_.radius, style_.fontSize);
}

CodeCellGeometry MCodeInput::cellGeometry() const { return cellGeometryAt(area_->width()); }

QRect MCodeInput::cellAreaRect() const { return area_->geometry(); }

std::vector<MCodeInput::CellLook> MCodeInput::cellLooks() const {
  std::vector<CellLook> cells;
  CodeCellGeometry g = cellGeometry();
  int n = cellCount();
  // A row narrower than the area is centred: 308 in 400 starts at 46, and with a step of 52 the
  // next cell is at 98. With an automatic gap the row starts at the left edge instead.
  double x = (area_->width() - g.rowWidth()) / 2;
  if (!style_.gap) x = 0;
  bool focused = field_->hasFocus();
  bool error = showsError();
  const QStringList characters = graphemes(shown_);
  for (int i = 0; i < n; ++i) {
    CellLook cell;
    cell.rect = QRectF(x, (area_->height() - g.cellEdge) / 2, g.cellEdge, g.cellEdge);
    cell.character = i < characters.size() ? characters.at(i) : QString();
    cell.fill = style_.cellBg;
    cell.text = style_.text;
    bool active = focused && i == activeIndex();
    // An error outranks focus, so the active cell of a faulty input has the error border too.
    cell.border = error ? style_.errorBorder : active ? style_.focusedBorder : style_.border;
    // An active or faulty cell has a border of at least 1 even if the style says 0, since the
    // border is what marks it. A style width of 0.5 becomes 1, and 3 stays 3.
    cell.borderWidth = style_.borderWidth <= 0 && !active && !error ? 0 : std::max(style_.borderWidth, 1.0);
    cell.radius = g.radius;
    cell.charSize = g.charSize;
    cells.push_back(cell);
    x += g.cellEdge + g.gap;
  }
  return cells;
}

void MCodeInput::paintCells(QPainter& painter, const QRect&) const {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (const CellLook& cell : cellLooks()) {
    // Limited to half the edge, at which point the cell is a circle.
    double radius = std::min(cell.radius, cell.rect.width() / 2);
    QPainterPath outer;
    outer.addRoundedRect(cell.rect, radius, radius);
    if (cell.borderWidth > 0) {
      double w = std::min(cell.borderWidth, cell.rect.width() / 2);
      QPainterPath inner;
      // Taking the border width off the radius keeps both corner curves concentric: 8 with a
      // border of 1 gives 7 inside.
      double innerRadius = std::max(0.0, radius - w);
      inner.addRoundedRect(cell.rect.adjusted(w, w, -w, -w), innerRadius, innerRadius);
      painter.setBrush(cell.fill);
      painter.drawPath(inner);
      painter.setBrush(cell.border);
      // The border is drawn as a ring that leaves out the fill, so a translucent border colour
      // does not mix with the cell's colour.
      painter.drawPath(outer.subtracted(inner));
    } else {
      painter.setBrush(cell.fill);
      painter.drawPath(outer);
    }
    if (!cell.character.isEmpty()) {
      QFont font = QApplication::font();
      // setPixelSize() does not accept 0, which a tiny cell could round to.
      font.setPixelSize(std::max(1, int(std::lround(cell.charSize))));
      if (style_.weight) font.setWeight(*style_.weight);
      painter.setFont(font);
      painter.setPen(cell.text);
      painter.drawText(cell.rect, Qt::AlignCenter, cell.character);
      // Without this the next cell's paths would be outlined in the text colour.
      painter.setPen(Qt::NoPen);
    }
  }
}

void MCodeInput::cancelLongPress() {
  longPress_.stop();
  // The position also serves as the sign of a pending press for the move handler, so it is cleared
  // together with the timer.
  longPressAt_.reset();
}

void MCodeInput::removePasteMenu() {
  if (menu_) {
    menu_->close();
    // Deleted later because this can run from the menu's own action, while the menu is still on
    // the call stack.
    menu_->deleteLater();
    menu_ = nullptr;
  }
}

void MCodeInput::showPasteMenu(const QPointF& position) {
  if (props_.disabled) return;
  removePasteMenu();
  menu_ = new QMenu(this);
  menu_->setObjectName("mcodeinput-paste-menu");
  // Uses the text Qt has for its own line edit menu, so its translations apply here as well.
  QAction* paste = menu_->addAction(QCoreApplication::translate("QLineEdit", "&Paste"));
  paste->setShortcut(QKeySequence::Paste);
  paste->setObjectName("mcodeinput-paste");
  connect(paste, &QAction::triggered, this, [this] {
    removePasteMenu();
    pasteFromClipboard();
  });
  // The position is in the field's coordinates. popup() returns at once, so no nested event loop
  // runs inside the event filter or the timer handler.
  menu_->popup(field_->mapToGlobal(position.toPoint()));
}

void MCodeInput::pasteFromClipboard() {
  if (props_.disabled) return;
  int n = cellCount();
  QClipboard* clipboard = QGuiApplication::clipboard();
  QString text = clipboard ? clipboard->text() : QString();
  // The digits replace the whole text rather than being inserted at the caret: "12-34 56" gives
  // "123456". A clipboard with no digits leaves the present text alone.
  QString t = sanitizeCodeInputPaste(text, n);
  if (t.isEmpty()) return;
  syncing_ = true;
  const QPointer<MCodeInput> alive(this);
  controller_->setValue(TextEditingValue::withCaret(t, int(t.size())));
  if (!alive) return;
  syncing_ = false;
  // Done by hand because the controller's notice was ignored during the write.
  syncField();
  if (!field_->hasFocus()) field_->setFocus(Qt::OtherFocusReason);
  handleChanged(t);  // last: its callbacks may delete this input
}

void MCodeInput::timerEvent(QTimerEvent* event) {
  if (event->timerId() == longPress_.timerId()) {
    // The position is copied before cancelLongPress() clears it. That call also stops the timer,
    // which would otherwise fire again every 500 ms.
    QPointF at = longPressAt_.value_or(QPointF());
    cancelLongPress();
    showPasteMenu(at);
    return;
  }
  QWidget::timerEvent(event);
}

bool MCodeInput::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      removePasteMenu();
      cancelLongPress();
      if (props_.disabled) return true;
      // This holds only when the right button is the sole one down.
      if (mouse->buttons() == Qt::RightButton) {
        showPasteMenu(mouse->position());
        return true;
      }
      // Touch and stylus presses start the long press, as do mouse events synthesized from them. A
      // press without a device counts as a mouse.
      auto device = mouse->pointingDevice() ? mouse->pointingDevice()->type() : QInputDevice::DeviceType::Mouse;
      if (device == QInputDevice::DeviceType::TouchScreen || device == QInputDevice::DeviceType::Stylus ||
          mouse->source() != Qt::MouseEventNotSynthesized) {
        longPressAt_ = mouse->position();
        longPress_.start(kLongPressMs, this);
      }
      // A tap focuses the field and puts the caret at the end; no selection by pointer.
      field_->setFocus(Qt::MouseFocusReason);
      moveCaretToEnd();
      // The press is used up here, as QLineEdit would place the caret under the pointer.
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // A finger may drift a little: a move of 12 by 12 is about 17 and keeps the press, while 15
      // by 15 is about 21 and cancels it.
      if (longPressAt_ && QLineF(*longPressAt_, mouse->position()).length() > kLongPressSlop) cancelLongPress();
      return true;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      // A release before the time is up was just a tap. Using up the double click also keeps
      // QLineEdit from selecting a word.
      cancelLongPress();
      return true;
    case QEvent::FocusIn:
      moveCaretToEnd();
      // The active cell's border depends on focus. The event still goes on to the field, which has
      // its own focus handling to do.
      area_->update();
      break;
    case QEvent::FocusOut:
      area_->update();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tolm
