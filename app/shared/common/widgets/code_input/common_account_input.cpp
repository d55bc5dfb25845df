/*
 * Builds a phone-number input with a country picker as its prefix and keeps the picker in step
 * with the caller's observables. A change of the country list or of the selected country runs the
 * same rebuild. That either hands new settings to the existing picker or, when the locale key
 * differs, makes a new picker, input and guard together.
 */
#include "app/shared/common/widgets/code_input/common_account_input.h"

#include <QLocale>
#include <QVBoxLayout>

#include "app/component_kit/components/minput/minput.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/widgets/code_input/login_keyboard_state_guard.h"
#include "app/shared/common/widgets/country_code_picker/dropdown_country_code_picker.h"

namespace app {

CommonAccountInput::CommonAccountInput(Props props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  if (props_.countries) {
    countriesSub_ = props_.countries->listen([this](const std::vector<CountryCodeEntity>&) { rebuild(); });
  }
  if (props_.selected) {
    selectedSub_ = props_.selected->listen([this](const std::optional<CountryCodeEntity>&) { rebuild(); });
  }
  rebuild();
}

void CommonAccountInput::rebuild() {
  DropdownCountryCodePickerProps pickerProps;
  pickerProps.onChanged = props_.onCodeChanged;
  // An empty list is not passed on, so the picker's props then keep their default countries.
  if (props_.countries && !props_.countries->empty()) {
    pickerProps.countryCodes = props_.countries->value();
  }
  if (props_.selected) {
    pickerProps.selectedCountry = props_.selected->value();
  }
  pickerProps.onSelected = props_.onCountrySelected;
  pickerProps.semanticIdentifier = QStringLiteral("account.phone.countrycode");
  // A language change builds a fresh picker; otherwise the picker takes the new settings.
  const QString localeKey = i18n::translator().hasTables() ? i18n::translator().locale().name() : QString();
  // The first call finds no picker and falls through to the full build, so input_ is set before
  // validate() can use it.
  if (picker_ != nullptr && picker_->property("localeKey").toString() == localeKey) {
    picker_->setProps(std::move(pickerProps));
    return;
  }
  auto* picker = new DropdownCountryCodePicker(std::move(pickerProps));
  picker->setProperty("localeKey", localeKey);

  tolm::MInputProps inputProps;
  inputProps.variant = resolveInputVariant();
  inputProps.hintText = props_.hintText;
  inputProps.errorSemanticIdentifier = QStringLiteral("account.phone.error");
  inputProps.errorMaxLines = 3;
  inputProps.keyboardType = QStringLiteral("phone");
  inputProps.maxLength = 20;
  inputProps.digitsOnly = true;
  inputProps.height = 44;
  inputProps.controller = props_.controller;
  // Copied and not moved out of props_, since a later rebuild needs the same validator again.
  inputProps.validator = props_.validator;
  inputProps.prefixWidget = picker;
  if (guard_ != nullptr) {
    // Deferred deletion lets a handler still running inside the old widgets return first. The
    // guard's layout made the old input its child, so the input goes with it.
    guard_->deleteLater();
  }
  // From here on input() and picker() return new pointers, so callers must not keep the old ones
  // across a language change.
  input_ = new tolm::MInput(std::move(inputProps));
  picker_ = picker;
  guard_ = new LoginKeyboardStateGuard(input_, this);
  layout()->addWidget(guard_);
}

bool CommonAccountInput::validate() { return input_->validate(); }

}  // namespace app
