/*
 * Keeps three copies of the text in step: the line edit's, the controller's and the form value. A
 * user edit passes the filters, goes to the controller, then to the form value and the caller's
 * callback; a controller change travels the other way into the line edit. The syncing flag stops
 * one direction from setting off the other. Nearly every change ends in a rebuild, which resolves
 * the style for the current state and pushes it to the child widgets, while the box itself is
 * painted from that stored look.
 */
#include "app/component_kit/components/minput/minput.h"

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/core/accessibility.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "app/component_kit/components/minput/caret_line_edit.h"
#include "app/component_kit/components/minput/elided_text.h"
#include "app/component_kit/components/minput/field_selection.h"
#include "app/component_kit/components/minput/obscure_toggle.h"
#include "app/component_kit/state/state_style_resolver.h"
#include "app/component_kit/theme/style_read.h"

namespace tolm {

// Matching is exact and case-sensitive; an empty or unknown name gives the plain text kind.
TextInputKind textInputType(const QString& keyboardType) {
  if (keyboardType == QLatin1String("email")) return TextInputKind::email;
  if (keyboardType == QLatin1String("number")) return TextInputKind::number;
  if (keyboardType == QLatin1String("phone")) return TextInputKind::phone;
  if (keyboardType == QLatin1String("visiblePassword")) return TextInputKind::visiblePassword;
  return TextInputKind::text;
}

// Rounds to the nearest hundred and clamps: 450 becomes 500 and 1200 becomes 900. A weight that is
// not finite gives 400, because converting it to int would be undefined.
QFont::Weight toFontWeight(double weight) {
  double steps = std::round(weight / 100.0);
  int k = std::isfinite(steps) ? int(std::clamp(steps, 1.0, 9.0)) : 4;
  return QFont::Weight(k * 100);
}

namespace {

// The name the field took from its hint, so a later hint replaces it and a screen's
// own label does not.
constexpr char kHintName[] = "orbelanHintName";

// Starts at width 0; rebuild() sets the real width from the style. Mouse presses pass through to
// the widget beneath, so a click in a gap can still reach the input.
QWidget* fixedSpacer(const char* name, QWidget* parent) {
  auto* spacer = new QWidget(parent);
  spacer->setObjectName(name);
  spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
  spacer->setFixedWidth(0);
  return spacer;
}

QFont fontOf(double size, QFont::Weight weight) {
  QFont font = QApplication::font();
  // QFont accepts only pixel sizes above zero, hence the lower bound of 1.
  font.setPixelSize(std::max(1, int(std::lround(size))));
  font.setWeight(weight);
  return font;
}

// Fills the text area with the placeholder and the field, one over the other.
class StackFiller final : public QObject {
 public:
  // Parented to the area it watches, so it goes away with that area and nobody has to keep a
  // pointer to it.
  StackFiller(QWidget* area, QWidget* below, QWidget* above) : QObject(area), below_(below), above_(above) {
    area->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      QRect full(QPoint(0, 0), static_cast<QWidget*>(watched)->size());
      below_->setGeometry(full);
      above_->setGeometry(full);
    }
    // The event is only observed; the area still handles it.
    return false;
  }

 private:
  QWidget* below_;
  QWidget* above_;
};

}  // namespace

MInput::MInput(MInputProps props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  column_->setAlignment(Qt::AlignTop);

  box_ = new QWidget(this);
  row_ = new QHBoxLayout(box_);
  row_->setSpacing(0);
  prefixGap_ = fixedSpacer("m-input-prefix-gap", box_);
  textArea_ = new QWidget(box_);
  textArea_->setObjectName("m-input-editable-hit-area");
  placeholder_ = new ElidedText(textArea_);
  placeholder_->setSingleLine(true);
  edit_ = new CaretLineEdit(textArea_);
  focusRing_ = new FocusRing(edit_, box_, 0);
  // The field was created after the placeholder and therefore lies on top of it, taking the clicks
  // while the placeholder shows through its transparent background.
  new StackFiller(textArea_, placeholder_, edit_);
  suffixGap_ = fixedSpacer("m-input-suffix-gap", box_);
  suffixPadding_ = new QWidget(box_);
  suffixPadding_->setObjectName("m-input-suffix-padding");
  auto* suffixRow = new QHBoxLayout(suffixPadding_);
  suffixRow->setContentsMargins(0, 0, 0, 0);
  suffixRow->setSpacing(0);
  toggle_ = new ObscureToggle(suffixPadding_);
  toggle_->setObjectName("m-input-obscure-toggle");
  toggle_->setOnTap([this] { toggleObscured(); });
  suffixRow->addWidget(toggle_, 0, Qt::AlignCenter);
  row_->addWidget(prefixGap_);
  row_->addWidget(textArea_, 1);
  row_->addWidget(suffixGap_);
  row_->addWidget(suffixPadding_);
  column_->addWidget(box_);

  errorSpacer_ = new QWidget(this);
  errorSpacer_->setFixedHeight(4);
  errorLine_ = new ElidedText(this);
  setAccessibleKind(errorLine_, AccessibleKind::text);
  column_->addWidget(errorSpacer_);
  column_->addWidget(errorLine_);

  edit_->setCaretWidth(2);
  edit_->setContextMenuPolicy(Qt::DefaultContextMenu);
  edit_->installEventFilter(this);
  box_->installEventFilter(this);
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) { handleUserEdit(text); });
  connect(edit_, &QLineEdit::cursorPositionChanged, this, [this] {
    // Caret moves caused by syncEditFromController() come from the controller already and must not
    // be written back to it.
    if (syncing_ || !controller_) return;
    syncing_ = true;
    int start = edit_->hasSelectedText() ? edit_->selectionStart() : edit_->cursorPosition();
    int end = edit_->hasSelectedText() ? edit_->selectionEnd() : edit_->cursorPosition();
    TextEditingValue next = controller_->value();
    // The selection is written only while both texts agree. Otherwise the position belongs to a
    // text the controller does not hold yet, and handleUserEdit() delivers text and caret
    // together.
    if (next.text == edit_->text()) {
      next.selectionBase = start;
      next.selectionExtent = end;
      // Another listener of a caller's controller may delete this input.
      const QPointer<MInput> alive(this);
      controller_->setValue(next);
      if (!alive) return;
    }
    syncing_ = false;
  });

  // The height follows the error line's wrapped lines.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  // Creation: the controller, the obscured flag, the field's value.
  obscured_ = props_.obscureText;
  controller_.attach(props_.controller, [&] { return new TextController(props_.value); });
  value_ = controller_->text();
  // The starting text enters the field before applyFilters() installs a validator, so the filters
  // do not touch it.
  syncEditFromController();
  placeAffixes();
  applyFilters();
  if (props_.autovalidateMode == AutovalidateMode::always) validate();
  rebuild();
}

// Cuts the ways back into this object before its members go: first the event filter, then the
// validator whose callback reads the controller, then the controller link.
MInput::~MInput() {
  edit_->removeEventFilter(this);
  // The field outlives this object while the widget base tears down its
  // children; its validator must not call back into a half-destroyed input.
  edit_->setValidator(nullptr);
  delete validator_;
  validator_ = nullptr;
  controller_.detach();
  // Deleted from a callback of the field's own key handler: the field finishes that
  // handler first and goes afterwards.
  if (edit_->handlingEvent()) releaseAfterItsEvent(edit_, this);
}

// A changed text goes through setFieldValue(), which may validate. If just the selection moved,
// the form value is the same and a rebuild is enough.
void MInput::handleControllerChanged() {
  syncEditFromController();
  if (controller_->text() != value_) {
    setFieldValue(controller_->text());
  } else {
    rebuild();
  }
}

void MInput::syncEditFromController() {
  if (syncing_) return;
  syncing_ = true;
  const TextEditingValue& v = controller_->value();
  // setText() moves the caret to the end and clears the undo history, so it is skipped when the
  // text is already there.
  if (edit_->text() != v.text) {
    // Text set by the program is not a user edit; the bypass keeps the filters from altering it
    // and leaving the field and the controller with different texts.
    if (validator_) validator_->setBypassed(true);
    edit_->setText(v.text);
    if (validator_) validator_->setBypassed(false);
  }
  // Comes after setText(), which would otherwise overwrite the restored caret or selection.
  showSelection(*edit_, v);
  syncing_ = false;
}

void MInput::handleUserEdit(const QString& text) {
  if (syncing_) return;
  // The field writes the controller first; its listener takes the new value.
  syncing_ = true;
  // Another listener of a caller's controller may delete this input.
  const QPointer<MInput> alive(this);
  controller_->setValue(TextEditingValue::withCaret(text, edit_->cursorPosition()));
  if (!alive) return;
  syncing_ = false;
  // Set before setFieldValue(), so that in onUserInteraction mode the very first keystroke is
  // validated. The controller's listener may have stored this value already, but at that point the
  // flag was not yet set.
  userInteracted_ = true;
  setFieldValue(text);
  // A copy: the callback may delete this input, and the function with it.
  if (const auto onChanged = props_.onChanged) onChanged(text);
}

void MInput::setFieldValue(const QString& value) {
  // Stored first, because validate() reads value_ and not an argument.
  value_ = value;
  if (props_.autovalidateMode == AutovalidateMode::always ||
      (props_.autovalidateMode == AutovalidateMode::onUserInteraction && userInteracted_)) {
    validate();
  }
  rebuild();
}

// Without a validator this clears any earlier error and returns true; errorText and hasError do
// not affect the result. The old error is dropped before the validator runs, so a field that has
// become valid loses its message in the rebuild.
bool MInput::validate() {
  validationError_.reset();
  if (props_.validator) {
    std::optional<QString> error = props_.validator(value_);
    if (error) validationError_ = *error;
  }
  rebuild();
  return !validationError_.has_value();
}

void MInput::reset() {
  validationError_.reset();
  // Cleared before the text is put back: the controller's listener may run setFieldValue(), which
  // in onUserInteraction mode would otherwise validate the restored value at once. In always mode
  // it still validates.
  userInteracted_ = false;
  const QPointer<MInput> alive(this);
  if (controller_) controller_->setText(props_.value);
  if (!alive) return;
  // Read back from the controller, so the form value matches what it now holds.
  value_ = controller_ ? controller_->text() : props_.value;
  rebuild();
}

QString MInput::shownErrorText() const {
  if (validationError_) return *validationError_;
  return props_.errorText;
}

bool MInput::isErroneous() const { return props_.hasError || !shownErrorText().isEmpty(); }

// Changes only the input's own flag, not props_.obscureText; setProps() compares the two to
// recognise a choice made by the user.
void MInput::toggleObscured() {
  if (props_.disabled) return;
  obscured_ = !obscured_;
  rebuild();
}

// Disabled wins over focus. With no key, the style is resolved without a state.
std::optional<std::string_view> MInput::stateKey() const {
  if (props_.disabled) return kDisabledStateKey;
  if (edit_->hasFocus()) return kFocusStateKey;
  return std::nullopt;
}

InputFilterList MInput::inputFormatters() const {
  // A given list replaces digitsOnly and maxLength altogether, even when it is empty.
  if (props_.inputFormatters) return *props_.inputFormatters;
  InputFilterList filters;
  // Digits are filtered before the length is limited, so removed characters do not use up the
  // limit. With a limit of 4, pasting "12-34" into an empty field gives "1234"; the other order
  // would cut it to "12-3" and leave "123".
  if (props_.digitsOnly) filters.push_back(std::make_shared<DigitsOnlyFilter>());
  if (props_.maxLength && *props_.maxLength > 0) filters.push_back(std::make_shared<LengthLimitFilter>(*props_.maxLength));
  return filters;
}

void MInput::applyFilters() {
  InputFilterList filters = inputFormatters();
  delete validator_;
  validator_ = nullptr;
  if (!filters.empty()) {
    // The callback reads the controller at the moment of the edit. Validation runs before
    // textEdited reaches handleUserEdit(), so the controller still holds the text from before the
    // edit.
    validator_ = new FilterChainValidator(
        std::move(filters), [this] { return controller_ ? controller_->value() : TextEditingValue{}; }, edit_);
  }
  edit_->setValidator(validator_);
}

void MInput::placeAffixes() {
  // Passing the same widget again leaves it in place; a different one, or null, deletes the old
  // widget. The QPointer turns null if the widget was destroyed elsewhere, which makes the delete
  // harmless.
  if (prefix_ != props_.prefixWidget) {
    delete prefix_.data();
    prefix_ = props_.prefixWidget;
    if (prefix_) {
      row_->insertWidget(0, prefix_, 0, Qt::AlignVCenter);
      // Lets eventFilter() realign the baseline when the prefix is resized or publishes a new one.
      prefix_->installEventFilter(this);
    }
  }
  if (suffix_ != props_.suffixWidget) {
    delete suffix_.data();
    suffix_ = props_.suffixWidget;
    if (suffix_) static_cast<QHBoxLayout*>(suffixPadding_->layout())->addWidget(suffix_, 0, Qt::AlignCenter);
  }
}

void MInput::setProps(MInputProps props) {
  MInputProps old = std::move(props_);
  props_ = std::move(props);

  if (props_.obscureText != old.obscureText) {
    // The flag differing from the old property means the user flipped it. For example, obscureText
    // was true and the user revealed the text: the new property then leaves the text revealed,
    // provided the toggle is still offered.
    bool userToggled = props_.obscureToggle && obscured_ != old.obscureText;
    if (!userToggled) obscured_ = props_.obscureText;
  }
  if (props_.controller != old.controller) {
    controller_.detach();
    controller_.attach(props_.controller, [&] { return new TextController(props_.value); });
    // A new controller brings its own text, which replaces the form value directly; of the
    // automatic modes, only always validates it, further down.
    value_ = controller_->text();
    syncEditFromController();
  } else if (controller_.owned() && props_.value != old.value && props_.value != controller_->text()) {
    // Reached only when the value property itself changed, so setting the same properties again
    // does not wipe out what the user typed. With a caller's controller the property is ignored
    // here, since that controller decides the text.
    controller_->setValue(TextEditingValue{props_.value});
    setFieldValue(props_.value);
  }
  placeAffixes();
  applyFilters();
  if (props_.autovalidateMode == AutovalidateMode::always) validate();
  rebuild();
}

// Fills look_ from the variant's layout and appearance maps for the current state, with a fixed
// fallback for each entry the style does not supply. The theme pointer is dereferenced here and in
// rebuild(), so it must not be null.
void MInput::resolveLook() {
  ThemeResolver resolver(*props_.theme);
  StateStyleResolver states(resolver);
  auto key = stateKey();
  Json layout = states.resolve(props_.variant.layout(), key);
  Json appearance = states.resolve(props_.variant.appearance(), key);
  auto dim = [&](const Json& map, std::string_view name, double fallback) {
    return styleDimension(resolver, map, name).value_or(fallback);
  };
  auto color = [&](std::string_view name) { return styleColor(resolver, appearance, name); };
  Look l;
  l.height = props_.height.value_or(40);
  l.textSize = dim(layout, "textSize", 14);
  l.textWeight = toFontWeight(dim(layout, "textWeight", 400));
  l.placeholderSize = dim(layout, "placeholderSize", 14);
  l.placeholderWeight = toFontWeight(dim(layout, "placeholderWeight", 400));
  l.prefixGap = dim(layout, "prefixGap", 8);
  l.suffixGap = dim(layout, "suffixGap", 8);
  l.suffixPaddingInline = dim(layout, "suffixPaddingInline", 0);
  l.horizontalPadding = dim(layout, "horizontalPadding", 16);
  l.borderRadius = dim(layout, "borderRadius", 6);
  l.toggleSize = dim(layout, "obscureToggleSize", 20);
  l.fill = color("fillColor").value_or(QColor(0xF5, 0xF7, 0xFA));
  std::optional<QColor> border = color("borderColor");
  l.border = border.value_or(QColor(0xC0, 0xC4, 0xCC));
  l.borderWidth = dim(appearance, "borderWidth", 1);
  l.error = color("errorColor").value_or(QColor(0xF5, 0x6C, 0x6C));
  l.text = color("textColor").value_or(QColor(0x30, 0x31, 0x33));
  std::optional<QColor> placeholder = color("placeholderColor");
  l.placeholder = placeholder.value_or(QColor(0x8C, 0x8C, 0x8C));
  l.caret = color("cursorColor").value_or(l.text);
  // Falls back to the placeholder colour only if the style names one; otherwise the toggle has a
  // grey of its own.
  l.toggle = color("obscureToggleColor").value_or(placeholder.value_or(QColor(0x90, 0x93, 0x99)));
  // A variant whose own border is invisible shows errors only by the error line.
  l.drawBorder = l.borderWidth > 0 && l.border.alpha() > 0;
  look_ = l;
}

// Brings every child widget in line with the properties, the controller and the state. It sets
// everything anew on each call and so can be repeated freely, but it needs an attached controller
// and the affixes already placed.
void MInput::rebuild() {
  resolveLook();
  const Look& l = look_;
  focusRing_->setRadius(l.borderRadius);
  // Only the box has a fixed height; the error line adds its own height below it.
  box_->setFixedHeight(int(std::lround(l.height)));
  int pad = int(std::lround(l.horizontalPadding));
  row_->setContentsMargins(pad, 0, pad, 0);

  bool hasPrefix = prefix_ != nullptr;
  prefixGap_->setVisible(hasPrefix);
  prefixGap_->setFixedWidth(int(std::lround(l.prefixGap)));
  // A caller's suffix widget takes the place of the toggle.
  bool showToggle = props_.obscureToggle && !suffix_;
  bool hasSuffix = suffix_ != nullptr || showToggle;
  suffixGap_->setVisible(hasSuffix);
  suffixGap_->setFixedWidth(int(std::lround(l.suffixGap)));
  suffixPadding_->setVisible(hasSuffix);
  int inline_ = int(std::lround(l.suffixPaddingInline));
  suffixPadding_->layout()->setContentsMargins(inline_, 0, inline_, 0);
  toggle_->setVisible(showToggle);
  toggle_->setLook(obscured_, l.toggleSize, l.toggle, props_.disabled, *props_.theme);

  // The editable text.
  edit_->setFont(fontOf(l.textSize, l.textWeight));
  QPalette palette = edit_->palette();
  QColor selection = QApplication::palette().color(QPalette::Highlight);
  selection.setAlphaF(0.4f);
  // Every colour group gets the same colours, so Qt does not grey out a disabled field by itself;
  // the disabled look comes from the style state. The background is transparent because
  // paintEvent() draws the fill.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Text, l.text);
    palette.setColor(group, QPalette::Base, Qt::transparent);
    palette.setColor(group, QPalette::Window, Qt::transparent);
    palette.setColor(group, QPalette::Highlight, selection);
    palette.setColor(group, QPalette::HighlightedText, l.text);
  }
  edit_->setPalette(palette);
  edit_->setCaretColor(l.caret);
  edit_->setEchoMode(obscured_ ? QLineEdit::Password : QLineEdit::Normal);
  // Obscured text is a secret: no suggestions, no input-method learning.
  Qt::InputMethodHints hints = Qt::ImhNoAutoUppercase;
  if (obscured_) hints |= Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
  edit_->setInputMethodHints(hints);
  edit_->setEnabled(!props_.disabled);
  edit_->setReadOnly(props_.disabled);
  // A disabled field should not go on showing a selection the user can no longer change.
  if (props_.disabled) edit_->deselect();

  // The field is named by its hint, unless the screen gave it a label of its own.
  const QString hint = props_.hintText.simplified();
  // The name is replaced only if it is empty or still the one stored here last time. After the
  // hint "Email" set it, a new hint "Work email" takes over; a label "Login" set by the screen
  // stays.
  if (edit_->accessibleName().isEmpty() || edit_->accessibleName() == edit_->property(kHintName).toString()) {
    edit_->setAccessibleName(hint);
    edit_->setProperty(kHintName, hint);
  }

  // The placeholder, while the text is empty.
  placeholder_->setText(props_.hintText);
  placeholder_->setFontStyle(fontOf(l.placeholderSize, l.placeholderWeight), 0);
  placeholder_->setColor(l.placeholder);
  // Asks the controller and not the field, since the controller is the source both are synced
  // from.
  placeholder_->setVisible(controller_->text().isEmpty() && !props_.hintText.isEmpty());

  // The error line.
  QString error = shownErrorText();
  errorSpacer_->setVisible(!error.isEmpty());
  errorLine_->setVisible(!error.isEmpty());
  errorLine_->setText(error);
  errorLine_->setColor(l.error);
  // At 12 pixels and a factor of 1.4, each line takes 16.8 pixels.
  errorLine_->setFontStyle(fontOf(12, QFont::Normal), 1.4);
  errorLine_->setMaxLines(props_.errorMaxLines <= 0 ? 1 : props_.errorMaxLines);
  errorLine_->setObjectName(props_.errorSemanticIdentifier ? props_.errorSemanticIdentifier->trimmed() : QString());
  errorLine_->setAccessibleName(error.simplified());
  // The fill and border are drawn by this widget itself, so a new look or error state needs a
  // repaint of its own.
  update();
}

QRect MInput::boxRect() const { return box_->geometry(); }

void MInput::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Look& l = look_;
  QRectF box = box_->geometry();
  // At most half the shorter side: a radius of 100 on a box 40 high and 200 wide becomes 20, which
  // gives fully round ends.
  double radius = std::min(l.borderRadius, std::min(box.width(), box.height()) / 2);
  painter.setPen(Qt::NoPen);
  QPainterPath outer;
  outer.addRoundedRect(box, radius, radius);
  if (!l.drawBorder) {
    painter.setBrush(l.fill);
    painter.drawPath(outer);
    return;
  }
  // The border lies inside the box: a ring between the outline and the inset outline.
  double w = std::min(l.borderWidth, std::min(box.width(), box.height()) / 2);
  QRectF innerBox = box.adjusted(w, w, -w, -w);
  // Reduced by the border width so the ring stays equally thick round the corners: radius 6 with a
  // border of 1 gives 5 inside. It stops at 0 when the border is wider than the radius.
  double innerRadius = std::max(0.0, radius - w);
  QPainterPath inner;
  inner.addRoundedRect(innerBox, innerRadius, innerRadius);
  painter.setBrush(l.fill);
  painter.drawPath(inner);
  painter.setBrush(isErroneous() ? l.error : l.border);
  // Only the ring is filled, so a translucent border colour does not mix with the fill beneath it.
  painter.drawPath(outer.subtracted(inner));
}

void MInput::mousePressEvent(QMouseEvent* event) {
  // Presses on the padding or gaps, which no child accepts, arrive here and focus the field. Those
  // on the error line lie outside the box and go to the base class.
  if (!props_.disabled && box_->geometry().contains(event->position().toPoint())) {
    edit_->setFocus(Qt::MouseFocusReason);
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

bool MInput::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    // The focus decides stateKey(), so the whole look has to be resolved again.
    rebuild();
  }
  // The row has just placed its parts (its layout sees these events first).
  const bool placed = event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
                      event->type() == QEvent::Show || event->type() == QEvent::DynamicPropertyChange;
  if (placed && (watched == box_ || (prefix_ && watched == prefix_.data()))) alignPrefixBaseline();
  return QWidget::eventFilter(watched, event);
}

// Overrides the vertical centring the row gave the prefix, and must therefore run again after each
// new placement. A prefix without the property stays centred.
void MInput::alignPrefixBaseline() {
  if (!prefix_ || !box_->isVisible()) return;
  const QVariant published = prefix_->property("textBaseline");
  if (!published.isValid()) return;
  // Where the field draws its line: centred in its contents, rounding down as it does.
  const QFontMetrics metrics(edit_->font());
  const QRect contents = edit_->contentsRect();
  // With contents 40 high starting at 0 and a font 17 high with ascent 13, the line top is (40 -
  // 17 + 1) / 2 = 12 and the baseline 25. If the field starts at the top of the box, a prefix
  // publishing 15 is moved to y 10.
  const int lineTop = contents.top() + (contents.height() - metrics.height() + 1) / 2;
  const int fieldBaseline = edit_->mapTo(box_, QPoint(0, lineTop + metrics.ascent())).y();
  const int top = fieldBaseline - published.toInt();
  // A move sends none of the events eventFilter() reacts to, so this does not trigger itself
  // again.
  if (prefix_->y() != top) prefix_->move(prefix_->x(), top);
}

// Searches all levels below the root but not the root itself; a null root counts as valid.
bool validateInputs(QWidget* root) {
  bool ok = true;
  if (!root) return ok;
  for (QWidget* child : root->findChildren<QWidget*>()) {
    // validate() stands on the left so that it runs for every input and each shows its own error;
    // with ok first, the short circuit would stop at the first failure. MInput declares no
    // Q_OBJECT, hence the dynamic_cast over all widgets.
    if (auto* input = dynamic_cast<MInput*>(child)) ok = input->validate() && ok;
  }
  return ok;
}

}  // namespace tolm
