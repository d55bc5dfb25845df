#pragma once

#include <QFont>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/component_kit/components/minput/input_filter.h"
#include "app/component_kit/components/minput/minput_variants.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/component_kit/core/controller_link.h"
#include "app/component_kit/core/json.h"
#include "app/component_kit/tokens/tolm_theme.h"

class QHBoxLayout;
class QVBoxLayout;

namespace tolm {

class CaretLineEdit;
class FocusRing;
class ElidedText;
class FilterChainValidator;
class ObscureToggle;

// When a field validates by itself; without one it validates only when asked.
enum class AutovalidateMode { always, onUserInteraction };

// The keyboard a touch platform would show. Kept for the callers' sake; the desktop
// shows none.
enum class TextInputKind { text, email, number, phone, visiblePassword };
TextInputKind textInputType(const QString& keyboardType);

// A style weight (400, 450, 1200) as one of the nine weights 100..900.
QFont::Weight toFontWeight(double weight);

struct MInputProps {
  VariantConfig variant = minput::getTolmVariant("default-input");
  QString value;
  QString hintText;
  QString errorText;
  std::optional<QString> errorSemanticIdentifier;
  int errorMaxLines = 1;
  bool hasError = false;
  bool disabled = false;
  QString keyboardType;
  bool obscureText = false;
  std::optional<int> maxLength;
  bool digitsOnly = false;
  std::optional<double> height;
  QStringList autofillHints;
  const Json* theme = &tolmTheme();
  // Held by the caller, who disposes it after the input is gone.
  TextController* controller = nullptr;
  // Given widgets become children of the input, which deletes them with itself or
  // when new properties replace them.
  QWidget* prefixWidget = nullptr;
  QWidget* suffixWidget = nullptr;
  bool obscureToggle = false;
  std::optional<InputFilterList> inputFormatters;
  std::function<void(const QString&)> onChanged;
  std::function<std::optional<QString>(const QString&)> validator;
  std::optional<AutovalidateMode> autovalidateMode;
};

// The kit's single-line text input and form field: a filled rounded box around a
// QLineEdit with an optional prefix, a suffix or a show/hide toggle, a placeholder,
// and an error line under the box.
//
// A prefix widget may carry the int property "textBaseline" (the y of its text's
// baseline): the input then lines that text up with the typed text.
//
// objectNames of the fixed inner parts: "m-input-editable-hit-area" (the text area),
// "m-input-prefix-gap", "m-input-suffix-gap", "m-input-suffix-padding",
// "m-input-obscure-toggle".
class MInput : public QWidget {
 public:
  explicit MInput(MInputProps props, QWidget* parent = nullptr);
  ~MInput() override;

  // New properties: the field keeps its text, controller, focus and the user's
  // show/hide choice as far as the new properties allow.
  void setProps(MInputProps props);
  const MInputProps& props() const { return props_; }

  // The form field's value (the text) and its validation.
  const QString& value() const { return value_; }
  // Runs the validator now; true when it found no error.
  bool validate();
  // The validator's current error, if any.
  const std::optional<QString>& validationError() const { return validationError_; }
  // The error text shown under the box: the validation error, else `errorText`.
  QString shownErrorText() const;
  bool isErroneous() const;
  // Clears the validation error and puts the initial value back.
  void reset();

  TextController* controller() const { return controller_.get(); }
  bool ownsController() const { return controller_.owned(); }
  bool isObscured() const { return obscured_; }
  // Flips the obscured flag as the toggle does.
  void toggleObscured();
  // "$disabled", "$focus" or none.
  std::optional<std::string_view> stateKey() const;

  CaretLineEdit* lineEdit() const { return edit_; }
  ElidedText* placeholder() const { return placeholder_; }
  ElidedText* errorLine() const { return errorLine_; }
  ObscureToggle* obscureToggleWidget() const { return toggle_; }
  // The filters in use: `inputFormatters`, else those made from digitsOnly/maxLength.
  InputFilterList inputFormatters() const;

  // Resolved look of the current build (for tests and painting).
  struct Look {
    double height = 40;
    double borderRadius = 6;
    double horizontalPadding = 16;
    QColor fill, border, error, text, placeholder, caret, toggle;
    double borderWidth = 1;
    bool drawBorder = false;
    double textSize = 14, placeholderSize = 14;
    QFont::Weight textWeight = QFont::Normal, placeholderWeight = QFont::Normal;
    double prefixGap = 8, suffixGap = 8, suffixPaddingInline = 0, toggleSize = 20;
  };
  const Look& look() const { return look_; }
  // The box's rectangle inside the input.
  QRect boxRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void handleControllerChanged();
  void handleUserEdit(const QString& text);
  void syncEditFromController();
  void setFieldValue(const QString& value);
  void rebuild();
  void resolveLook();
  void applyFilters();
  void placeAffixes();
  // A prefix that publishes its text baseline (the int property "textBaseline", in
  // its own coordinates) is moved so that its text sits on the field's baseline.
  void alignPrefixBaseline();

  MInputProps props_;
  QString value_;
  std::optional<QString> validationError_;
  bool userInteracted_ = false;
  ControllerLink<TextController> controller_{[this] { handleControllerChanged(); }};
  bool obscured_ = false;
  bool syncing_ = false;
  Look look_;

  QVBoxLayout* column_ = nullptr;
  QWidget* box_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  QWidget* prefixGap_ = nullptr;
  QWidget* textArea_ = nullptr;
  QWidget* suffixGap_ = nullptr;
  QWidget* suffixPadding_ = nullptr;
  ElidedText* placeholder_ = nullptr;
  CaretLineEdit* edit_ = nullptr;
  FocusRing* focusRing_ = nullptr;  // round the box while the field has keyboard focus
  FilterChainValidator* validator_ = nullptr;
  ObscureToggle* toggle_ = nullptr;
  QWidget* errorSpacer_ = nullptr;
  ElidedText* errorLine_ = nullptr;
  QPointer<QWidget> prefix_;
  QPointer<QWidget> suffix_;
};

// Validates every MInput below `root` (a form); true when none has an error.
bool validateInputs(QWidget* root);

}  // namespace tolm
