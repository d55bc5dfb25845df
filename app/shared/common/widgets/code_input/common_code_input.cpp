/*
 * Sets up a code field of at most six characters inside a keyboard guard and forwards validation
 * to it. Everything is built once in the constructor. The callbacks are moved into the input
 * there, so this class keeps no copy of its props.
 */
#include "app/shared/common/widgets/code_input/common_code_input.h"

#include <QVBoxLayout>

#include "app/component_kit/components/minput/minput.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/widgets/code_input/login_keyboard_state_guard.h"

namespace app {

CommonCodeInput::CommonCodeInput(Props props, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  tolm::MInputProps inputProps;
  inputProps.variant = resolveInputVariant();
  inputProps.hintText = i18n::tr(QStringLiteral("code"));
  inputProps.errorMaxLines = 3;
  inputProps.keyboardType = QStringLiteral("number");
  inputProps.maxLength = 6;
  inputProps.height = 44;
  inputProps.autofillHints = {QStringLiteral("oneTimeCode")};
  inputProps.suffixWidget = props.endControl;
  inputProps.onChanged = std::move(props.onChanged);
  inputProps.validator = std::move(props.validator);
  inputProps.controller = props.controller;
  input_ = new tolm::MInput(std::move(inputProps));
  // The guard takes the input as its child through its layout and is itself a child of this
  // widget, so Qt deletes both.
  column->addWidget(new LoginKeyboardStateGuard(input_, this));
}

bool CommonCodeInput::validate() { return input_->validate(); }

}  // namespace app
