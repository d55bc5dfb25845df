/*
 * Draws the step where the user names the account by email, phone or username, and sends it off.
 * The widgets are rebuilt from state: the controller holds the tab, the countries, the request
 * flag and the account's error, while the view keeps the typed text and its own validation key.
 * Enter and the button both go through submit(), which validates first and hands over the trimmed
 * text. Typing clears both kinds of error, and a tab change empties the field before the
 * controller switches type.
 */
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/minput/caret_line_edit.h"
#include "app/component_kit/components/minput/minput.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mtabs/mtabs.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/utils/get_reg_exp.h"
#include "app/shared/common/widgets/country_code_picker/dropdown_country_code_picker.h"
#include "app/shared/modules/forgot_password/views/forgot_password_views.h"

namespace app {

ForgotPasswordMainView::ForgotPasswordMainView(CommonForgotPasswordController& controller,
                                               const CommonForgotPasswordConfig& config)
    : ForgotStepView(controller, config),
      accountController_(std::make_unique<tolm::TextController>(controller.account)) {
  // These are the controller values build() reads; a new one used there has to be listed here as
  // well, with errors listed by field name.
  watch(c_.identifierTab);
  watch(c_.requesting);
  watch(c_.countries);
  watch(c_.selectedCountry);
  watch(c_.loadingCountries);
  watchErrors({QStringLiteral("account")});
  rebuildNow();
}

// The built input holds a raw pointer to accountController_. Releasing the content in this body
// comes before the member is destroyed; the base destructor would run only after that.
ForgotPasswordMainView::~ForgotPasswordMainView() { releaseContent(); }

// Blank input is told apart from malformed input after trimming: "  " on the email tab gives
// "enterEmail", "abc" is left to the pattern check. A username only has to be non-blank. The
// region code matters for phone numbers alone.
QString ForgotPasswordMainView::accountErrorKeyOf(ForgotIdentifierType type, const QString& raw,
                                                  const QString& isoCode) {
  const QString text = raw.trimmed();
  switch (type) {
    case ForgotIdentifierType::email:
      if (text.isEmpty()) return QStringLiteral("enterEmail");
      return apputil::GetRegExp::isEmail(text) ? QString() : QStringLiteral("enterCorrectEmail");
    case ForgotIdentifierType::phone:
      if (text.isEmpty()) return QStringLiteral("enterPhoneNumber");
      return apputil::GetRegExp::isPhone(text, isoCode) ? QString() : QStringLiteral("enterCorrectPhone");
    case ForgotIdentifierType::username:
      return text.isEmpty() ? QStringLiteral("enterUsername") : QString();
  }
  // Reached only when the value matches none of the three cases; it counts as valid.
  return {};
}

// Drops the controller's error first, since build() would show it in place of the new local one.
bool ForgotPasswordMainView::validateAccount() {
  c_.errors.clearError(QStringLiteral("account"));
  localError_ = accountErrorKeyOf(c_.identifierType(), accountController_->text(), c_.isoCode);
  scheduleRebuild();
  return localError_.isEmpty();
}

void ForgotPasswordMainView::submit() {
  // The button and the Enter key both arrive here, so this test is what stops a second submission
  // while one is running.
  if (c_.requesting.value() || !validateAccount()) return;
  c_.submitIdentifier(accountController_->text().trimmed());
}

// The text and its error belong to the old type, so both go before the controller changes tab. The
// raised fieldKey_ gives the next input a new object name.
void ForgotPasswordMainView::changeTab(int index) {
  accountController_->setText(QString());
  localError_.clear();
  ++fieldKey_;
  c_.changeIdentifierTab(index);
  scheduleRebuild();
}

void ForgotPasswordMainView::build(QVBoxLayout* layout) {
  const bool small = config_.small();
  const ForgotIdentifierType type = c_.identifierType();
  tolm::MTabsProps tabs;
  // The tab index goes to changeIdentifierTab() unchanged, so this order (email 0, phone 1,
  // username 2) has to agree with the controller's.
  tabs.tabs << i18n::tr("email") << i18n::tr("phoneTab") << i18n::tr("username");
  tabs.selectedIndex = c_.identifierTab.value();
  tabs.onChanged = [this](int index) { changeTab(index); };
  layout->addWidget(composeForgotHeaderAndSection(
      buildForgotHeaderBlock(i18n::tr("retrievePassword"), small ? 20 : 24),
      buildForgotSectionBlock(new tolm::MTabs(tabs))));
  layout->addWidget(forgotGap(16));

  tolm::MInputProps props;
  // The same condition selects the 36-high button below, so field and button keep matching
  // heights.
  props.height = (!config_.embedded && small) ? 36 : 44;
  props.controller = accountController_.get();
  const QString fieldError = c_.errors.textOf(QStringLiteral("account"));
  // The controller's error is shown as it stands and wins over the local one, which is a key and
  // is translated here. Storing the key lets a rebuild pick up the current language.
  props.errorText = !fieldError.isEmpty() ? fieldError : (localError_.isEmpty() ? QString() : i18n::tr(localError_));
  props.hasError = !props.errorText.isEmpty();
  props.errorMaxLines = 3;
  switch (type) {
    case ForgotIdentifierType::email:
      props.hintText = i18n::tr("emailAddress");
      props.keyboardType = QStringLiteral("email");
      break;
    case ForgotIdentifierType::phone: {
      props.hintText = i18n::tr("phoneNumber");
      props.keyboardType = QStringLiteral("phone");
      props.digitsOnly = true;
      props.maxLength = 20;
      // The spinner stands in only while there is nothing to choose from; a reload with countries
      // already present keeps the picker usable.
      if (c_.loadingCountries.value() && c_.countries.empty()) {
        tolm::MSpinnerProps spinner;
        spinner.size = 16;
        auto* box = new tolm::MSpinner(spinner);
        box->setFixedWidth(48);
        props.prefixWidget = box;
      } else {
        DropdownCountryCodePickerProps picker;
        if (!c_.countries.empty()) picker.countryCodes = c_.countries.value();
        picker.selectedCountry = c_.selectedCountry.value();
        picker.onChanged = [this](const CountryCodeEntity& entry) { c_.syncCountryCode(entry, false, false); };
        picker.onSelected = [this](const CountryCodeEntity& entry) { c_.syncCountryCode(entry, true); };
        auto* widget = new DropdownCountryCodePicker(picker);
        widget->setObjectName(QStringLiteral("forgot-country-") + (i18n::languageHost().isChinese() ? "zh" : "en"));
        props.prefixWidget = widget;
      }
      break;
    }
    case ForgotIdentifierType::username:
      props.hintText = i18n::tr("usernameHint");
      props.keyboardType = QStringLiteral("text");
      break;
  }
  // The text is copied to the controller on each change, and the constructor seeds
  // accountController_ from that same value, so a newly created view starts with what was typed.
  props.onChanged = [this](const QString& text) {
    c_.account = text;
    // Read before the two clears below, which would make it false. Without an earlier error no
    // rebuild is asked for here, so ordinary typing leaves the widgets in place.
    const bool hadError = !localError_.isEmpty() || !c_.errors.textOf(QStringLiteral("account")).isEmpty();
    c_.errors.clearError(QStringLiteral("account"));
    localError_.clear();
    if (hadError) scheduleRebuild();
  };
  auto* input = new tolm::MInput(props);
  // Gives "forgot-account-0" at first and "forgot-account-1" after one tab change.
  input->lineEdit()->setObjectName(QStringLiteral("forgot-account-%1").arg(fieldKey_));
  QObject::connect(input->lineEdit(), &QLineEdit::returnPressed, input, [this] { submit(); });
  layout->addWidget(input);
  layout->addWidget(forgotGap(small ? 24 : 32));

  tolm::MButtonSetProps button;
  const bool h36 = small && !config_.embedded;
  button.variant = tolm::mbutton_set::getTolmVariant(h36 ? "primary-fill-h36" : "primary-fill");
  tolm::MButtonSetDataItem item;
  item.semanticIdentifier = "forgot.main.submit";
  // Email and phone lead to a code being sent, so the button offers that; a username only moves on
  // to the next step.
  item.text = i18n::tr(type == ForgotIdentifierType::username ? "nextStep" : "getCode").toStdString();
  item.status = c_.requesting.value() ? tolm::MButtonStatus::loading : tolm::MButtonStatus::normal;
  button.data = {item};
  button.onItemTap = [this](int) { submit(); };
  auto* set = new tolm::MButtonSet(button);
  set->setObjectName(QStringLiteral("forgot-main-button"));
  layout->addWidget(set);
  layout->addStretch(1);
}

}  // namespace app
