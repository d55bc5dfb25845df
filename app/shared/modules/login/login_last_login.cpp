// The last-login section of the sign-in screen: the masked account of the previous
// sign-in with one button that continues the same way, and a link to use another
// account. The snapshot is cleared when the user picks another account or when a
// stored phone country turns out to be unusable.
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/component_kit/components/minput/text_controller.h"
#include "app/shared/common/errors/error_manager.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/utils/privacy_utils.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/models/config/config.h"
#include "app/shared/modules/forgot_password/forgot_password_prefill.h"
#include "app/shared/modules/login/common_login_widget.h"

namespace app {

namespace {

// A key absent from the config counts as switched off.
bool methodOn(const char* key) { return Config::newLoginMethodResp().get(QString::fromLatin1(key)).value_or(false); }

// Folds an unset value into an empty string, so callers need only one isEmpty check for both.
QString stored(std::optional<QString> value) { return value.value_or(QString()); }

QWidget* gap(int height) {
  auto* spacer = new QWidget;
  spacer->setFixedHeight(height);
  spacer->setFocusPolicy(Qt::NoFocus);
  return spacer;
}

QPushButton* link(const QString& text, const QString& semanticIdentifier) {
  auto* button = new QPushButton(text);
  button->setFlat(true);
  // Outside a dialog a push button ignores Enter; the kit's tap areas take it.
  button->setAutoDefault(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton{border:none;color:#2F6BFF;font-size:13px;padding:2px 0;}"
                                       "QPushButton:focus{outline:1px solid #2F6BFF;}"));
  appui::setSemanticsIdentifier(button, semanticIdentifier);
  // The widget is a push button by type, so its link role has to be set explicitly for
  // accessibility.
  tolm::setAccessibleKind(button, tolm::AccessibleKind::link);
  return button;
}

// "+86 138..." -> "138...": the words after the dial code.
QString numberOf(const QString& account) {
  const QStringList words = account.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // Text with several words is taken to begin with the dial code: "+86 138 1234" gives "138 1234".
  // A single word is returned whole, so a number stored without a dial code must not contain
  // spaces.
  return words.size() > 1 ? words.mid(1).join(QLatin1Char(' ')) : account.trimmed();
}

// Recovery starts from the stored phone number (with its country) or address.
std::optional<ForgotPasswordPrefillData> lastLoginForgotPasswordPrefill(bool phone) {
  const QString account = stored(UserLoginStorage::getLastLoginAccount());
  ForgotPasswordPrefillData data;
  data.account = phone ? numberOf(account) : account.trimmed();
  // With no account to offer there is no prefill at all, rather than one with an empty field.
  if (data.account.isEmpty()) return std::nullopt;
  if (phone) {
    data.isPhone = true;
    data.dialCode = UserLoginStorage::getLastLoginPhoneCountryCode();
    data.isoCode = UserLoginStorage::getLastLoginPhoneIsoCode();
  }
  return data;
}

}  // namespace

// Phone and email count as supported when either their code or their password switch is on, so a
// caller that needs one particular way must still test that switch. An empty or unknown method
// gives false.
bool CommonLoginWidget::isLoginMethodSupported(const QString& method) {
  if (method == QLatin1String("phone")) return methodOn("phoneCode") || methodOn("phoneAndPassword");
  if (method == QLatin1String("email")) return methodOn("emailCode") || methodOn("emailAndPassword");
  if (method == QLatin1String("username") || method == QLatin1String("account")) return methodOn("usernameAndPassword");
  if (method == QLatin1String("apple")) return methodOn("apple");
  if (method == QLatin1String("google")) return methodOn("google");
  return false;
}

// Decides from storage and config whether the section may appear. A phone snapshot needs more than
// a supported method: the controller must exist and accept the stored phone data.
bool CommonLoginWidget::resolveLastLoginVisibility() const {
  const QString method = stored(UserLoginStorage::getLastLoginMethod());
  if (method.isEmpty() || !isLoginMethodSupported(method)) return false;
  if (method == QLatin1String("phone")) return controller() != nullptr && controller()->hasValidPhoneLastLoginSnapshot();
  return true;
}

// Combines the remembered lastLoginVisible_ with a fresh read of storage and config, so a snapshot
// cleared since that decision hides the section at the next check. Phone/email mode hides it
// whatever is stored.
bool CommonLoginWidget::showsLastLoginSection() const {
  const QString method = stored(UserLoginStorage::getLastLoginMethod());
  return lastLoginVisible_ && isLoginMethodSupported(method) &&
         !stored(UserLoginStorage::getLastLoginAccount()).isEmpty() && loginMode_ != LoginMode::phoneEmail;
}

QString CommonLoginWidget::formatLastLoginDisplayAccount(const QString& method, const QString& account) {
  return method == QLatin1String("phone") ? apputil::PrivacyUtils::hidePhoneNumber(account)
                                          : apputil::PrivacyUtils::hidePrivateInfo(account);
}

kit::Task<void> CommonLoginWidget::clearLastLoginSnapshot() {
  // The widget may be destroyed while the clear is suspended. The weak pointer lives in the
  // coroutine, so it can be tested afterwards without touching the widget.
  std::weak_ptr<bool> alive = alive_;
  co_await UserLoginStorage::clearLastLoginSnapshot();
  if (!alive.expired() && controller() != nullptr) controller()->resetPhoneCountrySource();
}

void CommonLoginWidget::resetPhoneCountryForRelogin() {
  // Drops the remembered source of the country first, so that the refresh does not work from the
  // old one. The controller must exist here, as it is not checked.
  controller()->resetPhoneCountrySource();
  controller()->refreshPhoneCountryState();
}

// Checks the stored phone country against the loaded list and drops the snapshot if the controller
// cannot restore it. Other methods have no country to check and are left alone.
kit::Task<void> CommonLoginWidget::validatePhoneLastLoginSnapshotAfterCountryCodesLoaded() {
  if (controller() == nullptr || stored(UserLoginStorage::getLastLoginMethod()) != QLatin1String("phone")) co_return;
  // An empty list says nothing about the stored country: only a loaded list can rule it out.
  if (controller()->restorePhoneLastLoginSnapshot(!controller()->countryCodes.empty())) co_return;
  co_await dropUnusablePhoneSnapshot();
}

kit::Task<void> CommonLoginWidget::dropUnusablePhoneSnapshot() {
  std::weak_ptr<bool> alive = alive_;
  co_await clearLastLoginSnapshot();
  // The order matters: alive is tested first because isMounted and controller both read the
  // widget, which may be gone after the await.
  if (alive.expired() || !isMounted() || controller() == nullptr) co_return;
  controller()->applyLocaleDefaultCountry();
  // Hides the section through the remembered flag; the rebuild then makes the change show.
  lastLoginVisible_ = false;
  scheduleRebuild();
}

// Puts the stored phone number or address into the tab's input; false when a phone
// snapshot can no longer be used (it is then dropped and the section hides).
bool CommonLoginWidget::prepareLastLoginAccount(const QString& method, const QString& account) {
  CommonLoginController& c = *controller();
  if (method == QLatin1String("phone")) {
    if (!c.restorePhoneLastLoginSnapshot(!c.countryCodes.empty())) {
      auto dropped = dropUnusablePhoneSnapshot();
      return false;
    }
    // The input takes the number without its dial code; the restore above has already dealt with
    // the country.
    phoneController_->setText(numberOf(account));
    c.tabIndex.set(controllerTabIndexFor(QStringLiteral("phone")));
  } else {
    // Everything that is not phone is handled as an email address, so callers must deal with
    // username and provider sign-ins before coming here.
    emailController_->setText(account.trimmed());
    phoneController_->setText(QString());
    c.tabIndex.set(controllerTabIndexFor(QStringLiteral("email")));
  }
  return true;
}

void CommonLoginWidget::onLastLoginPasswordSubmit() {
  // Storage is read inside the debounced call, so the method and account are those present when it
  // runs, not those at the click.
  controller()->submitDebouncer.call([this] {
    const QString method = stored(UserLoginStorage::getLastLoginMethod());
    const QString account = stored(UserLoginStorage::getLastLoginAccount());
    errorManager_->clearAll();
    if (method == QLatin1String("username")) {
      // The password is trimmed before the check and before sending, so one made only of spaces
      // counts as empty.
      const QString password = passwordController_->text().trimmed();
      if (password.isEmpty()) {
        showTopErrorToast(i18n::tr("enterPassword"));
        return;
      }
      runAction(controller()->requestUsernameLogin(account, password));
      return;
    }
    // This must come before the request below, which reads the phone number back from the input
    // filled here. False means the snapshot was unusable, and the submit ends.
    if (!prepareLastLoginAccount(method, account)) return;
    const QString password = passwordController_->text().trimmed();
    controller()->isCodeLogin.set(false);
    if (password.isEmpty()) {
      showTopErrorToast(i18n::tr("enterPassword"));
      return;
    }
    const bool phone = method == QLatin1String("phone");
    // Phone sends the bare number from the input, while email sends the stored address trimmed.
    runAction(controller()->requestLogin(phone ? phoneController_->text() : account.trimmed(), password));
  });
}

// Continues with the stored method. Apple and Google start at once; phone and email first fill
// their input, then either return to a code already requested, ask for a new one, or open the
// password form.
void CommonLoginWidget::onLastLoginContinue() {
  const QString method = stored(UserLoginStorage::getLastLoginMethod());
  const QString account = stored(UserLoginStorage::getLastLoginAccount());
  CommonLoginController& c = *controller();
  if (method == QLatin1String("apple")) {
    auto started = c.appleLogin();
    return;
  }
  if (method == QLatin1String("google")) {
    auto started = c.googleLogin();
    return;
  }
  const bool phone = method == QLatin1String("phone");
  if (!prepareLastLoginAccount(method, account)) return;
  CountDownTimerManager* countdown = phone ? phoneCountdown_.get() : emailCountdown_.get();
  // Phone and email keep separate countdowns, so the controller is given the one for this channel
  // before any code is requested.
  c.countdown = countdown;
  const bool code = methodOn(phone ? "phoneCode" : "emailCode");
  const int tab = mainTabIndexFor(phone ? QStringLiteral("phone") : QStringLiteral("email"));
  // While the countdown is still running the user goes back to the code input, and no second code
  // is requested.
  if (code && countdown->isCounting.value()) {
    showCodeInputSectionForTab(tab);
    return;
  }
  mainTabIndex_ = tab;
  c.isCodeLogin.set(code);
  c.updateRightPanelText();
  scheduleRebuild();
  // With codes switched off for this channel, the work ends at showing the tab in password mode;
  // the user still has to type the password there.
  if (!code) return;
  // The tab switch is already scheduled at this point, so a rejected account leaves the user on a
  // form with the value filled in and ready to correct.
  if (auto error = validateLoginAccountInput((phone ? phoneController_ : emailController_)->text(), phone, c.isoCode)) {
    showTopErrorToast(*error);
    return;
  }
  runAction(c.requestVerificationCode((phone ? phoneController_ : emailController_)->text()));
}

void CommonLoginWidget::onLastLoginOther() {
  // Read before the clear begins, because the branches below still need to know which method was
  // stored.
  const QString method = stored(UserLoginStorage::getLastLoginMethod());
  auto cleared = clearLastLoginSnapshot();
  if (method == QLatin1String("username")) {
    controller()->tabIndex.set(0);
    controller()->isCodeLogin.set(false);
    phoneController_->setText(QString());
    usernameController_->setText(QString());
    emailController_->setText(QString());
    // Username goes back to the account and password form, with all three account inputs emptied
    // so that nothing of the previous user remains in them.
    resetVisibleInputState(true);
    loginMode_ = LoginMode::accountPwd;
    scheduleRebuild();
    return;
  }
  const bool phone = method == QLatin1String("phone");
  // Only a phone sign-in had put its own country in place, so only then is the country chosen
  // afresh.
  if (phone) resetPhoneCountryForRelogin();
  phoneController_->setText(QString());
  emailController_->setText(QString());
  passwordController_->setText(QString());
  errorManager_->clearAll();
  // This mode by itself makes showsLastLoginSection return false, so hiding the section does not
  // depend on the clear having finished.
  loginMode_ = LoginMode::phoneEmail;
  // The user stays on the channel used last time: phone opens the phone tab, any other method the
  // email tab.
  mainTabIndex_ = mainTabIndexFor(phone ? QStringLiteral("phone") : QStringLiteral("email"));
  scheduleRebuild();
}

// Builds one of two layouts from the stored method. The password variant has a password input, a
// recovery row and a submit button; the continue variant has a single button for a provider, a
// code or the password form.
QWidget* CommonLoginWidget::buildLastLoginSection() {
  CommonLoginController& c = *controller();
  const QString method = stored(UserLoginStorage::getLastLoginMethod());
  const QString account = stored(UserLoginStorage::getLastLoginAccount());
  const bool phone = method == QLatin1String("phone");
  const bool channel = phone || method == QLatin1String("email");
  // Username always takes a password. Phone and email do so only if the last sign-in used one and
  // the config still allows it: an email snapshot of type "password" with emailAndPassword off
  // gets the continue variant.
  const bool passwordVariant =
      method == QLatin1String("username") ||
      (channel && stored(UserLoginStorage::getLastLoginAccountType()) == QLatin1String("password") &&
       methodOn(phone ? "phoneAndPassword" : "emailAndPassword"));

  auto* section = new QWidget;
  appui::setSemanticsIdentifier(section, QStringLiteral("login.lastlogin.section"));
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  const QString masked = formatLastLoginDisplayAccount(method, account);
  auto* shown = new QLabel;
  shown->setAlignment(Qt::AlignCenter);
  // The ignored width hint keeps a long account from widening the section; the tooltip still holds
  // the whole masked text when the label is shortened.
  shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  shown->setToolTip(masked);
  const int room = std::max(120, props_.contentMaxWidth);
  // One line: a smaller size first, then an ellipsis in the middle.
  auto fit = [&](int largest, int smallest) {
    QFont font = shown->font();
    font.setPixelSize(largest);
    font.setWeight(QFont::DemiBold);
    // Shrinks one pixel at a time and stops at the first size that fits. With fit(18, 14) and text
    // too wide even at 14, the loop ends at 14 and the elision below cuts the middle; text that
    // fits is left unchanged.
    while (font.pixelSize() > smallest && QFontMetrics(font).horizontalAdvance(masked) > room) {
      font.setPixelSize(font.pixelSize() - 1);
    }
    shown->setFont(font);
    shown->setText(QFontMetrics(font).elidedText(masked, Qt::ElideMiddle, room));
  };
  appui::setSemanticsIdentifier(shown, QStringLiteral("login.lastlogin.account"));
  layout->addWidget(shown);

  const QString otherKey = method == QLatin1String("username") ? QStringLiteral("otherAccountLogin")
                           : phone                             ? QStringLiteral("otherPhoneLogin")
                                                               : QStringLiteral("otherEmailLogin");
  auto addOther = [&] {
    auto* other = link(i18n::tr(otherKey), QStringLiteral("login.lastlogin.other"));
    // The button is also the context object, so the connection ends when a rebuild deletes it.
    QObject::connect(other, &QPushButton::clicked, other, [this] { onLastLoginOther(); });
    layout->addWidget(other, 0, Qt::AlignHCenter);
  };

  if (passwordVariant) {
    fit(18, 14);
    layout->addWidget(gap(8));
    addOther();
    layout->addWidget(gap(24));
    layout->addWidget(buildLoginPasswordInput(QStringLiteral("login.lastlogin.password")));
    std::function<std::optional<ForgotPasswordPrefillData>()> prefill;
    // The function reads storage when it is called, not while the section is being built. Username
    // leaves it empty and passes its account to the row directly instead.
    if (channel) prefill = [phone] { return lastLoginForgotPasswordPrefill(phone); };
    layout->addWidget(buildForgotPasswordRow(method == QLatin1String("username") ? account : QString(), prefill));
    layout->addWidget(loadingButton("login", "login.lastlogin.submit", c.isLoggingIn,
                                    [this] { onLastLoginPasswordSubmit(); }));
    return section;
  }

  // Continue variant: the account on one line, scaled down until it fits.
  fit(24, 12);
  layout->addWidget(gap(4));
  // Phone and email offer the link to another account; provider sign-ins show a plain caption in
  // its place.
  if (channel) {
    addOther();
  } else {
    auto* caption = new QLabel(i18n::tr("lastLogin"));
    caption->setAlignment(Qt::AlignCenter);
    caption->setStyleSheet(QStringLiteral("color:#6B7280;font-size:13px;"));
    layout->addWidget(caption);
  }
  layout->addWidget(gap(24));
  if (method == QLatin1String("apple") || method == QLatin1String("google")) {
    const bool apple = method == QLatin1String("apple");
    layout->addWidget(providerButton(apple ? QStringLiteral("continueWithApple") : QStringLiteral("continueWithGoogle"),
                                     apple ? QStringLiteral("login_apple_three.png")
                                           : QStringLiteral("login_google_two.png"),
                                     QStringLiteral("login.lastlogin.submit"), c.isLoggingIn,
                                     [this] { onLastLoginContinue(); }));
    return section;
  }
  QString label = QStringLiteral("passwordLogin");
  kit::Observable<bool>* loading = &c.isLoggingIn;
  // Uses the same switch as onLastLoginContinue, so the label matches what the click does: with
  // phoneCode on, a phone account shows "getCode" and the button follows isSendingCode; with it
  // off, it shows "passwordLogin" and follows isLoggingIn.
  if (methodOn(phone ? "phoneCode" : "emailCode")) {
    label = QStringLiteral("getCode");
    loading = &c.isSendingCode;
  }
  layout->addWidget(loadingButton(label, "login.lastlogin.submit", *loading, [this] { onLastLoginContinue(); }));
  return section;
}

}  // namespace app
