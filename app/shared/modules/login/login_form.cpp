// The login step of the sign-in screen: logo, tabs and inputs or the user-name
// form, the code and password blocks, the code step and the bottom section.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/minput/caret_line_edit.h"
#include "app/component_kit/components/minput/minput.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/component_kit/components/mtabs/mtabs.h"
#include "app/component_kit/variants/mbutton_set_variant_builder.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/kit/focus_order.h"
#include "app/kit/locator.h"
#include "app/shared/common/errors/error_manager.h"
#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/utils/get_reg_exp.h"
#include "app/shared/common/utils/privacy_utils.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/shared/common/widgets/code_input/auto_create_account_tip.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/common/widgets/code_input/login_code_input_screen.h"
#include "app/shared/common/widgets/country_code_picker/dropdown_country_code_picker.h"
#include "app/shared/common/widgets/login_header/common_agreement_checkbox.h"
#include "app/shared/common/widgets/login_header/login_top_logo.h"
#include "app/shared/models/config/config.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/modules/login/common_login_widget.h"
#include "app/shared/modules/login/login_input_hover_region.h"
#include "app/shared/net/grpc_client/grpc_client.h"

namespace app {

namespace {

tolm::MButtonSetDataItem buttonItem(std::string semanticIdentifier, const QString& text) {
  tolm::MButtonSetDataItem item;
  item.semanticIdentifier = std::move(semanticIdentifier);
  item.text = text.toStdString();
  return item;
}

// A key missing from the configuration counts as off, so a method is offered only when it is
// present and true.
bool methodOn(const char* key) { return Config::newLoginMethodResp().get(QString::fromLatin1(key)).value_or(false); }

QWidget* gap(int height) {
  auto* spacer = new QWidget;
  spacer->setFixedHeight(height);
  spacer->setFocusPolicy(Qt::NoFocus);
  return spacer;
}

// The filled button in the toast colours, its text and loading ring light.
const tolm::VariantConfig& providerVariant() {
  // Built at first use and then shared by the buttons that have an icon.
  static const tolm::VariantConfig variant =
      tolm::createMButtonSetVariant(tolm::mbutton_set::getTolmVariant("primary-fill"))
          .setItemBackgroundColor("color.semantic.type_bg.bg-toast")
          .setItemBorderColor("color.semantic.type_bg.bg-toast")
          .setItemColor("color.semantic.type_bg.bg-default")
          .setItemDefaultsProperty("loadingColor", "color.semantic.type_bg.bg-default")
          .toConfig();
  return variant;
}

// A button set of one item that follows a loading flag.
class LoadingButton final : public QWidget {
 public:
  // `variant` is kept as a bare pointer, so the text must outlive the button; the callers here
  // pass string literals. A non-empty `icon` switches to providerVariant(), and `variant` is then
  // unused.
  LoadingButton(const char* variant, QString text, QString semanticIdentifier, kit::Observable<bool>& loading,
                std::function<void()> onTap, QString icon = {})
      : variant_(variant),
        text_(std::move(text)),
        id_(std::move(semanticIdentifier)),
        icon_(std::move(icon)),
        onTap_(std::move(onTap)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    build(loading.value());
    sub_ = loading.listen([this](bool on) { build(on); });
  }

 private:
  // Replaces the whole button set at each change of the flag. The old set goes through
  // deleteLater() because its own tap may have set the flag, with its code still on the call
  // stack; hide() takes it off the screen until then.
  void build(bool loading) {
    // Read before hide(), which moves the focus away. With nothing focused, isAncestorOf() gets
    // null and answers false.
    const bool hadFocus = set_ != nullptr && set_->isAncestorOf(QApplication::focusWidget());
    if (set_ != nullptr) {
      set_->hide();
      set_->deleteLater();
    }
    tolm::MButtonSetProps props;
    props.variant = icon_.isEmpty() ? tolm::mbutton_set::getTolmVariant(variant_) : providerVariant();
    tolm::MButtonSetDataItem item;
    item.semanticIdentifier = id_.toStdString();
    item.text = text_.toStdString();
    if (!icon_.isEmpty()) item.icon = app::common_assets::iconPath(icon_).toStdString();
    item.status = loading ? tolm::MButtonStatus::loading : tolm::MButtonStatus::normal;
    props.data = {item};
    props.onItemTap = [this](int) {
      if (onTap_) onTap_();
    };
    set_ = new tolm::MButtonSet(props, this);
    layout_->addWidget(set_);
    // The new button keeps the old one's place in Tab order (after the field, before the agreement).
    kit::keepChainPlace(this);
    // findChild() goes by object name, so the focus returns only if the new set names a child
    // after the semantic identifier. Without this a keyboard user would lose the place whenever
    // loading starts or ends.
    if (hadFocus) {
      if (auto* again = set_->findChild<QWidget*>(id_)) again->setFocus();
    }
  }

  const char* variant_;
  QString text_;
  QString id_;
  QString icon_;  // a provider's button when set
  std::function<void()> onTap_;
  QVBoxLayout* layout_;
  tolm::MButtonSet* set_ = nullptr;
  kit::Subscription sub_;
};

}  // namespace

// ---- tabs -------------------------------------------------------------------------------

std::vector<QString> CommonLoginWidget::mainTabs() const {
  // Keeps the configured order but drops a tab that has neither a code nor a password method, and
  // keys other than "email" and "phone". "phone", "email" with just emailCode on gives the single
  // tab "email".
  std::vector<QString> tabs;
  const bool email = methodOn("emailCode") || methodOn("emailAndPassword");
  const bool phone = methodOn("phoneCode") || methodOn("phoneAndPassword");
  for (const QString& tab : Config::newLoginTabsText().value()) {
    if ((tab == QLatin1String("email") && email) || (tab == QLatin1String("phone") && phone)) tabs.push_back(tab);
  }
  return tabs;
}

// Index among the visible tabs, the numbering of mainTabIndex_; an unknown key gives 0.
int CommonLoginWidget::mainTabIndexFor(const QString& key) const {
  const auto tabs = mainTabs();
  const auto it = std::find(tabs.begin(), tabs.end(), key);
  return it == tabs.end() ? 0 : static_cast<int>(it - tabs.begin());
}

// Index in the unfiltered configured list, the numbering of the controller's tabIndex. With
// "phone", "email" configured and the phone methods off, "email" is 0 in mainTabs() but 1 here, so
// the two must not be mixed.
int CommonLoginWidget::controllerTabIndexFor(const QString& key) const {
  const auto& tabs = Config::newLoginTabsText().value();
  const auto it = std::find(tabs.begin(), tabs.end(), key);
  return it == tabs.end() ? 0 : static_cast<int>(it - tabs.begin());
}

// Gives a usable key in each case: "email" when no tab is visible, and the nearest tab when the
// list has shrunk since mainTabIndex_ was set, so index 1 with one tab left reads as 0.
QString CommonLoginWidget::currentMainTabKey() const {
  const auto tabs = mainTabs();
  if (tabs.empty()) return QStringLiteral("email");
  const int safe = std::clamp(mainTabIndex_, 0, static_cast<int>(tabs.size()) - 1);
  return tabs[static_cast<std::size_t>(safe)];
}

// Code wins where both methods are on; a tab with just a password starts in password mode.
bool CommonLoginWidget::defaultIsCodeLoginForTab(const QString& key) const {
  if (key == QLatin1String("phone")) return methodOn("phoneCode");
  if (key == QLatin1String("email")) return methodOn("emailCode");
  return false;
}

// Returns the translation key of the mode a tap leads to, not of the present one, and nothing
// where the tab has fewer than two methods.
std::optional<QString> CommonLoginWidget::rightPanelTextForMainTab() const {
  const QString tab = currentMainTabKey();
  const bool both = tab == QLatin1String("phone") ? methodOn("phoneCode") && methodOn("phoneAndPassword")
                                                  : methodOn("emailCode") && methodOn("emailAndPassword");
  if (!both || controller() == nullptr) return std::nullopt;
  return controller()->isCodeLogin.value() ? QStringLiteral("switchToPassword") : QStringLiteral("switchToCode");
}

// The user-name form shows when it was chosen, or as the last resort when no tab is visible and
// its method is on.
bool CommonLoginWidget::shouldShowAccountPwdSection() const {
  if (loginMode_ == LoginMode::accountPwd) return true;
  if (!mainTabs().empty()) return false;
  return methodOn("usernameAndPassword");
}

// Brings the controller in line with the visible tab before a request: its index, its countdown
// and, with `withCodeMode`, its default mode. A key that is not configured, such as the "email"
// fallback, leaves tabIndex as it was.
void CommonLoginWidget::syncControllerTab(bool withCodeMode) {
  CommonLoginController& c = *controller();
  const QString tab = currentMainTabKey();
  const auto& tabs = Config::newLoginTabsText().value();
  if (std::find(tabs.begin(), tabs.end(), tab) != tabs.end()) c.tabIndex.set(controllerTabIndexFor(tab));
  if (withCodeMode) c.isCodeLogin.set(defaultIsCodeLoginForTab(tab));
  c.countdown = tab == QLatin1String("phone") ? phoneCountdown_.get() : emailCountdown_.get();
}

// Choosing the present tab again still empties the inputs; the countdown and the record of the
// sent code are dropped here only on a real change.
void CommonLoginWidget::handleMainTabChanged(int target) {
  if (target != mainTabIndex_) {
    // mainTabIndex_ still names the tab being left. After the assignment below, this test would
    // stop the countdown of the new tab instead.
    if (currentMainTabKey() == QLatin1String("phone")) {
      phoneCountdown_->stopCountdown();
      lastSentPhoneCodeAccount_.clear();
    } else {
      emailCountdown_->stopCountdown();
      lastSentEmailCodeAccount_.clear();
    }
  }
  mainTabIndex_ = target;
  phoneController_->setText(QString());
  emailController_->setText(QString());
  resetVisibleInputState();
  const QString key = currentMainTabKey();
  CommonLoginController& c = *controller();
  const auto& tabs = Config::newLoginTabsText().value();
  if (std::find(tabs.begin(), tabs.end(), key) != tabs.end()) c.tabIndex.set(controllerTabIndexFor(key));
  // The controller holds a bare pointer to the timer of one tab, so it has to follow each change.
  c.countdown = key == QLatin1String("phone") ? phoneCountdown_.get() : emailCountdown_.get();
  if (key == QLatin1String("phone")) {
    c.refreshPhoneCountryState();
    lastLoginVisible_ = resolveLastLoginVisibility();
  }
  c.updateRightPanelText();
  scheduleRebuild();
}

// The account text stays, so the user can change between code and password without typing it
// again; the code, the password and the errors go.
void CommonLoginWidget::toggleLoginMode() {
  controller()->isCodeLogin.set(!controller()->isCodeLogin.value());
  codeTextController_->setText(QString());
  passwordController_->setText(QString());
  errorManager_->clearAll();
  controller()->updateRightPanelText();
  scheduleRebuild();
}

// Leaves the tabs for the user-name form. showCodeInput_ has to become false as well, since
// buildLoginStepBody() tests it first and would keep showing the code step.
void CommonLoginWidget::switchToAccountPwdLogin() {
  controller()->tabIndex.set(0);
  controller()->isCodeLogin.set(false);
  phoneController_->setText(QString());
  usernameController_->setText(QString());
  emailController_->setText(QString());
  codeInputController_->setText(QString());
  resetVisibleInputState(true);
  showCodeInput_ = false;
  loginMode_ = LoginMode::accountPwd;
  scheduleRebuild();
}

// The user name stays unless `resetUsername` is set. The code step's own codeInputController_ is
// not touched, so a caller that leaves that step clears it itself.
void CommonLoginWidget::resetVisibleInputState(bool resetUsername) {
  errorManager_->clearAll();
  phoneController_->setText(QString());
  emailController_->setText(QString());
  codeTextController_->setText(QString());
  passwordController_->setText(QString());
  if (resetUsername) usernameController_->setText(QString());
}

// ---- codes --------------------------------------------------------------------------------

QString CommonLoginWidget::phoneKey() const {
  // The dial code is part of the key, so the same digits under another country count as another
  // account: dial code 1 and number 5550100 give "1|5550100".
  return controller()->dialCode.value().trimmed() + QStringLiteral("|") + phoneController_->text().trimmed();
}

// Lower-cased, so a change of case alone does not count as another account.
QString CommonLoginWidget::emailKey() const { return emailController_->text().trimmed().toLower(); }

// A sent code can be used again while the controller has a flow token, the tab's countdown runs
// and the account typed now equals the one last sent to. `index` counts in mainTabs(); one out of
// range gives false.
bool CommonLoginWidget::canReuseActiveCodeForTab(int index) const {
  if (controller() == nullptr || controller()->flowToken.isEmpty()) return false;
  const auto tabs = mainTabs();
  if (index < 0 || index >= static_cast<int>(tabs.size())) return false;
  if (tabs[static_cast<std::size_t>(index)] == QLatin1String("phone")) {
    return phoneCountdown_->isCounting.value() && !lastSentPhoneCodeAccount_.isEmpty() &&
           lastSentPhoneCodeAccount_ == phoneKey();
  }
  return emailCountdown_->isCounting.value() && !lastSentEmailCodeAccount_.isEmpty() &&
         lastSentEmailCodeAccount_ == emailKey();
}

// Ends the reuse of a sent code once the account differs. After a code for "1|5550100", a further
// 2 gives "1|55501002": the countdown stops and the record is cleared, so typing the old number
// again does not revive the code.
void CommonLoginWidget::onAccountEdited(bool phone) {
  if (controller() == nullptr) return;
  // resolveActiveAccountError() returns a set error before it looks at the text, so an old one
  // would go on blocking the corrected account.
  if (!errorManager_->textOf("account").isEmpty()) errorManager_->clearError("account");
  if (phone) {
    if (phoneCountdown_->isCounting.value() && !lastSentPhoneCodeAccount_.isEmpty() &&
        lastSentPhoneCodeAccount_ != phoneKey()) {
      phoneCountdown_->stopCountdown();
      lastSentPhoneCodeAccount_.clear();
    }
  } else if (emailCountdown_->isCounting.value() && !lastSentEmailCodeAccount_.isEmpty() &&
             lastSentEmailCodeAccount_ != emailKey()) {
    emailCountdown_->stopCountdown();
    lastSentEmailCodeAccount_.clear();
  }
}

// The controller comes first, because onAccountEdited() builds its key from the controller's dial
// code.
void CommonLoginWidget::handlePhoneCountryChanged(const CountryCodeEntity& entry) {
  controller()->syncPhoneCountryFromPicker(entry);
  onAccountEdited(true);
}

// Covers both tabs, whichever is visible; canReuseActiveCodeForTab() then answers false for
// either.
void CommonLoginWidget::resetCodeSendStateForAllTabs() {
  phoneCountdown_->stopCountdown();
  emailCountdown_->stopCountdown();
  lastSentPhoneCodeAccount_.clear();
  lastSentEmailCodeAccount_.clear();
}

// Unlike handleCodeInputBack(), this also drops the record of the sent codes, so the next tap on
// the code button requests a new one. The reset happens even when the code step is not showing;
// the rebuild does not.
void CommonLoginWidget::handleLoginExitCodeInput() {
  if (!isMounted()) return;
  resetCodeSendStateForAllTabs();
  if (showCodeInput_) {
    showCodeInput_ = false;
    codeInputController_->setText(QString());
    scheduleRebuild();
  }
}

// Sets the tab along with the step, since the code step takes its account and timer from
// currentMainTabKey(). An index outside mainTabs() becomes 0.
void CommonLoginWidget::showCodeInputSectionForTab(int index) {
  const auto tabs = mainTabs();
  mainTabIndex_ = index >= 0 && index < static_cast<int>(tabs.size()) ? index : 0;
  showCodeInput_ = true;
  codeInputController_->setText(QString());
  scheduleRebuild();
}

// Countdown and last-sent account are kept, so the code button can lead straight back here while
// the same code is still usable.
void CommonLoginWidget::handleCodeInputBack() {
  showCodeInput_ = false;
  codeInputController_->setText(QString());
  scheduleRebuild();
}

// Requests a code without the reuse test of onCodeButtonTapped(). The digits typed so far are
// cleared first, even when an empty account then stops the request.
void CommonLoginWidget::handleResendCode() {
  codeInputController_->setText(QString());
  const bool phone = currentMainTabKey() == QLatin1String("phone");
  const QString account = (phone ? phoneController_ : emailController_)->text().trimmed();
  if (account.isEmpty()) {
    showTopErrorToast(i18n::tr(phone ? "enterPhoneNumber" : "enterEmail"));
    return;
  }
  // Points the controller at the timer that the code step shows for this tab.
  controller()->countdown = phone ? phoneCountdown_.get() : emailCountdown_.get();
  runAction(controller()->requestVerificationCode(account));
}

// `code` is captured by value, because the debounced call may run after this method has returned.
void CommonLoginWidget::handleCodeInputCompleted(const QString& code) {
  controller()->submitDebouncer.call([this, code] {
    errorManager_->clearAll();
    codeTextController_->setText(code);
    syncControllerTab(false);
    // syncControllerTab(false) leaves the mode alone, so it is set here. requestLogin() gets a
    // code from this method and a password from onPasswordSubmit() in the same argument; the mode
    // is what differs between the two.
    controller()->isCodeLogin.set(true);
    const bool phone = currentMainTabKey() == QLatin1String("phone");
    runAction(controller()->requestLogin((phone ? phoneController_ : emailController_)->text(), code));
  });
}

// ---- checks -------------------------------------------------------------------------------

std::optional<QString> CommonLoginWidget::validateLoginAccountInput(const QString& text, bool isPhone,
                                                                    const QString& isoCode) {
  // An empty field gets its own message before the format test, so the user is asked for an
  // account and not told that it is wrong. `isoCode` matters for phone numbers alone.
  const QString trimmed = text.trimmed();
  if (isPhone) {
    if (trimmed.isEmpty()) return i18n::tr("enterPhoneNumber");
    if (!apputil::GetRegExp::isPhone(trimmed, isoCode)) return i18n::tr("enterCorrectPhone");
    return std::nullopt;
  }
  if (trimmed.isEmpty()) return i18n::tr("enterEmail");
  if (!apputil::GetRegExp::isEmail(trimmed)) return i18n::tr("enterCorrectEmail");
  return std::nullopt;
}

// An error already set wins over a fresh check. A caller that wants the text itself judged calls
// clearAll() first, as onPasswordSubmit() does.
std::optional<QString> CommonLoginWidget::resolveActiveAccountError() const {
  const QString set = errorManager_->textOf("account");
  if (!set.isEmpty()) return set;
  const bool phone = currentMainTabKey() == QLatin1String("phone");
  return validateLoginAccountInput((phone ? phoneController_ : emailController_)->text(), phone,
                                   controller()->isoCode);
}

bool CommonLoginWidget::validateActiveAccountInput() {
  if (auto error = resolveActiveAccountError()) {
    showTopErrorToast(*error);
    return false;
  }
  return true;
}

// Tries the running code first: with the same account and a live countdown it shows the code step
// and sends no request. Otherwise validation comes before syncControllerTab(), so a bad account
// leaves the controller's mode and timer as they were.
void CommonLoginWidget::onCodeButtonTapped() {
  if (canReuseActiveCodeForTab(mainTabIndex_)) {
    showCodeInputSectionForTab(mainTabIndex_);
    return;
  }
  const bool phone = currentMainTabKey() == QLatin1String("phone");
  const QString account = (phone ? phoneController_ : emailController_)->text().trimmed();
  if (!validateActiveAccountInput()) return;
  syncControllerTab(true);
  runAction(controller()->requestVerificationCode(account));
}

void CommonLoginWidget::onPasswordSubmit() {
  controller()->submitDebouncer.call([this] {
    // Has to precede the validation, which would otherwise report the old account error again.
    errorManager_->clearAll();
    const bool phone = currentMainTabKey() == QLatin1String("phone");
    const QString account = (phone ? phoneController_ : emailController_)->text().trimmed();
    if (!validateActiveAccountInput()) return;
    const QString password = passwordController_->text().trimmed();
    if (password.isEmpty()) {
      showTopErrorToast(i18n::tr("enterPassword"));
      return;
    }
    // `false` keeps password mode; with both methods on, the tab's default would turn this into a
    // code login.
    syncControllerTab(false);
    runAction(controller()->requestLogin(account, password));
  });
}

// Both fields are trimmed, so a password of blanks alone counts as missing. The user name gets no
// format test, unlike a phone number or e-mail, and is checked first: with both empty the message
// asks for the user name.
void CommonLoginWidget::onUsernameSubmit() {
  controller()->submitDebouncer.call([this] {
    errorManager_->clearAll();
    const QString username = usernameController_->text().trimmed();
    const QString password = passwordController_->text().trimmed();
    if (username.isEmpty()) {
      showTopErrorToast(i18n::tr("enterUsername"));
      return;
    }
    if (password.isEmpty()) {
      showTopErrorToast(i18n::tr("enterPassword"));
      return;
    }
    runAction(controller()->requestUsernameLogin(username, password));
  });
}

// ---- layout -------------------------------------------------------------------------------

QWidget* CommonLoginWidget::buildLoginStepBody() {
  // The code step replaces the whole page, including the logo and the bottom section.
  if (showCodeInput_) return buildCodeInputSection();
  auto* page = new QWidget;
  appui::setSemanticsIdentifier(page, QStringLiteral("login.module"));
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  if (props_.eventNoticeBanner) {
    // The banner builder may return null; no row is added then.
    if (QWidget* banner = props_.eventNoticeBanner()) outer->addWidget(banner);
  }
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  outer->addLayout(row, 1);
  auto* column = new QWidget;
  column->setMaximumWidth(props_.contentMaxWidth);
  row->addStretch(1);
  // Stretches of 1, 1000 and 1 give the column nearly all the width up to its maximum and split
  // the rest evenly: 1000 px with a maximum of 400 leave 300 on each side.
  row->addWidget(column, 1000);
  row->addStretch(1);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 12);
  layout->setSpacing(0);

  LoginTopLogo::Props logo;
  // Both services are optional. The logo gets pointers into them and not copies, so they have to
  // live for as long as it reads them.
  if (auto manager = kit::Locator::instance().find<YarvManager>()) logo.managerAddress = &manager->currentAddress;
  if (auto client = kit::Locator::instance().find<orbelan::net::GrpcClient>()) logo.useTls = &client->useTls();
  logo.onOpenConfig = [this] { runAction(controller()->requestOpenConfigManager()); };
  auto* top = new LoginTopLogo(logo);
  // Logo and form share the height 7 to 10, while the bottom section takes what it needs: 850 px
  // left for the two become 350 and 500 if their minimum heights allow it.
  layout->addWidget(top, 7);

  auto* main = buildMainLoginSection();
  main->setAttribute(Qt::WA_NoSystemBackground);
  layout->addWidget(main, 10);
  layout->addWidget(buildBottomSection(), 0);
  return page;
}

QWidget* CommonLoginWidget::buildMainLoginSection() {
  auto* section = new QWidget;
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The first match wins: last login, user-name form, tabs. With none of them just the stretch
  // remains. Enter in the password field tests in the same order, so a change here has to be made
  // in buildLoginPasswordInput() too.
  if (showsLastLoginSection()) {
    layout->addWidget(buildLastLoginSection());
    layout->addWidget(gap(16));
  } else if (shouldShowAccountPwdSection()) {
    layout->addWidget(buildAccountPwdSection());
  } else if (!mainTabs().empty()) {
    layout->addWidget(buildTabsRow());
    layout->addWidget(gap(12));
    layout->addWidget(buildLoginAccountInput());
    layout->addWidget(controller()->isCodeLogin.value() ? buildCodeBlock() : buildPasswordBlock());
    layout->addWidget(gap(16));
  }
  layout->addStretch(1);
  return section;
}

QWidget* CommonLoginWidget::buildTabsRow() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  tolm::MTabsProps tabs;
  for (const QString& tab : mainTabs()) {
    tabs.tabs << i18n::tr(tab == QLatin1String("phone") ? "phoneTab" : "email");
    tabs.tabSemanticIdentifiers.push_back(QStringLiteral("login.tab.") + tab);
  }
  // The inner max() holds the upper bound at 0 when there are no tabs; clamp() needs its bounds in
  // order.
  tabs.selectedIndex = std::clamp(mainTabIndex_, 0, std::max(0, static_cast<int>(mainTabs().size()) - 1));
  tabs.onChanged = [this](int index) { handleMainTabChanged(index); };
  layout->addWidget(new tolm::MTabs(tabs), 0, Qt::AlignLeft | Qt::AlignBottom);
  layout->addStretch(1);
  // The value is a translation key that is resolved below; a tab with a single method has none and
  // gets no button.
  if (auto toggle = rightPanelTextForMainTab(); toggle && !toggle->isEmpty()) {
    auto* button = new QPushButton;
    button->setFlat(true);
    // Outside a dialog a push button ignores Enter; the kit's tap areas take it.
    button->setAutoDefault(true);
    button->setCursor(Qt::PointingHandCursor);
    // Chinese joins the two translated parts directly; other languages get a blank between them.
    const QString space = i18n::languageHost().isChinese() ? QString() : QStringLiteral(" ");
    button->setText(i18n::tr("switchTo") + space + i18n::tr(*toggle));
    button->setStyleSheet(QStringLiteral("QPushButton{border:none;outline:none;color:#2F6BFF;font-size:12px;padding:2px 0;}"));
    appui::setSemanticsIdentifier(button, QStringLiteral("login.mode.toggle"));
    // The kit's ring, as on every other control: a keyboard user's focus, not a click's.
    new tolm::FocusRing(button, button, 4);
    QObject::connect(button, &QPushButton::clicked, button, [this] { toggleLoginMode(); });
    layout->addWidget(button, 0, Qt::AlignRight | Qt::AlignVCenter);
  }
  return row;
}

// The field is made for the tab visible at build time. Its text lives in this widget's text
// controllers and not in the field, so it outlasts a rebuild.
QWidget* CommonLoginWidget::buildLoginAccountInput() {
  const bool phone = currentMainTabKey() == QLatin1String("phone");
  CommonLoginController& c = *controller();
  tolm::MInputProps props;
  props.height = 44;
  props.errorMaxLines = 3;
  props.errorSemanticIdentifier = QStringLiteral("login.account.error");
  props.errorText = errorManager_->textOf("account");
  // Derived from the text, so the error state and the message cannot disagree.
  props.hasError = !props.errorText.isEmpty();
  if (phone) {
    props.hintText = i18n::tr("phoneNumber");
    props.keyboardType = QStringLiteral("phone");
    props.digitsOnly = true;
    props.maxLength = 20;
    props.controller = phoneController_.get();
    DropdownCountryCodePickerProps picker;
    // Until the controller has a list, the picker's countryCodes stay at their default.
    if (!c.countryCodes.empty()) picker.countryCodes = c.countryCodes.value();
    picker.selectedCountry = c.selectedCountry.value();
    // This path updates the controller and then compares the account with the one a code was sent
    // to, as the new dial code may make it another account.
    picker.onChanged = [this](const CountryCodeEntity& entry) { handlePhoneCountryChanged(entry); };
    picker.onSelected = [this](const CountryCodeEntity& entry) { controller()->applyUserSelectedPhoneCountry(entry); };
    picker.semanticIdentifier = QStringLiteral("login.phone.countrycode");
    props.prefixWidget = new DropdownCountryCodePicker(picker);
  } else {
    props.hintText = i18n::tr("emailAddress");
    props.keyboardType = QStringLiteral("email");
    props.controller = emailController_.get();
  }
  auto* input = new tolm::MInput(props);
  appui::setSemanticsIdentifier(input->lineEdit(), phone ? QStringLiteral("login.phone.input")
                                                         : QStringLiteral("login.email.input"));
  // Enter in the account field sends the code, as the button under it does.
  QObject::connect(input->lineEdit(), &QLineEdit::returnPressed, input, [this] {
    // In password mode Enter does nothing here, as the password still has to be entered in the
    // field below.
    if (controller() != nullptr && controller()->isCodeLogin.value()) onCodeButtonTapped();
  });
  auto* region = new LoginInputHoverRegion(input, 44);
  // The sign-in form starts at the account.
  kit::setFocusEntry(region, input->lineEdit());
  return region;
}

// Serves more than one form, so the target of Enter is worked out when the key is pressed and not
// when the field is built.
QWidget* CommonLoginWidget::buildLoginPasswordInput(const QString& semanticIdentifier) {
  CommonLoginController& c = *controller();
  tolm::MInputProps props;
  props.hintText = i18n::tr("password");
  props.keyboardType = QStringLiteral("visiblePassword");
  props.obscureText = c.obscurePassword.value();
  props.height = 44;
  props.errorMaxLines = 3;
  props.errorSemanticIdentifier = QStringLiteral("login.password.error");
  props.errorText = errorManager_->textOf("password");
  props.hasError = !props.errorText.isEmpty();
  props.controller = passwordController_.get();
  auto* eye = new QPushButton;
  eye->setFlat(true);
  eye->setFixedSize(24, 24);
  eye->setCursor(Qt::PointingHandCursor);
  eye->setIconSize(QSize(14, 14));
  eye->setIcon(QIcon(common_assets::render(
      common_assets::iconPath(c.obscurePassword.value() ? "not_display.png" : "display_pwd.png"), QSize(14, 14))));
  eye->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"
                                    "QPushButton:focus{border:1px solid #2F6BFF;border-radius:4px;}"));
  appui::setSemanticsIdentifier(eye, QStringLiteral("login.password.visibility"));
  eye->setAccessibleName(i18n::tr(QStringLiteral("accessibleShowPassword")));
  QObject::connect(eye, &QPushButton::clicked, eye, [this] {
    // The field takes `obscureText` at construction, so the flipped flag shows only after a
    // rebuild; the typed password is kept in passwordController_.
    controller()->obscurePassword.set(!controller()->obscurePassword.value());
    scheduleRebuild();
  });
  props.suffixWidget = eye;
  auto* input = new tolm::MInput(props);
  appui::setSemanticsIdentifier(input->lineEdit(), semanticIdentifier);
  QObject::connect(input->lineEdit(), &QLineEdit::returnPressed, input, [this] {
    if (showsLastLoginSection()) {
      onLastLoginPasswordSubmit();
    } else if (loginMode_ == LoginMode::accountPwd || shouldShowAccountPwdSection()) {
      onUsernameSubmit();
    } else {
      onPasswordSubmit();
    }
  });
  return new LoginInputHoverRegion(input, 44);
}

QWidget* CommonLoginWidget::buildForgotPasswordRow(const QString& fallbackAccount,
                                                   std::function<std::optional<ForgotPasswordPrefillData>()> builder) {
  auto* row = new QWidget;
  row->setFixedHeight(32);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  tolm::MButtonSetProps props;
  props.variant = tolm::mbutton_set::getTolmVariant("text-muted");
  props.data = {buttonItem("login.password.forgot", i18n::tr("forgetPassword"))};
  props.onItemTap = [this, fallbackAccount, builder](int) {
    // A set forgotPasswordRequest takes over entirely: it gets the fallback account, and `builder`
    // is not used.
    if (forgotPasswordRequest) {
      forgotPasswordRequest(fallbackAccount);
    } else {
      requestForgotPassword(fallbackAccount, builder);
    }
  };
  props.unboundedWidth = true;
  layout->addWidget(new tolm::MButtonSet(props));
  return row;
}

QWidget* CommonLoginWidget::loadingButton(const QString& textKey, const QString& semanticIdentifier,
                                          kit::Observable<bool>& loading, std::function<void()> onTap) {
  return new LoadingButton("primary-fill", i18n::tr(textKey), semanticIdentifier, loading, std::move(onTap));
}

QWidget* CommonLoginWidget::providerButton(const QString& textKey, const QString& iconFile,
                                           const QString& semanticIdentifier, kit::Observable<bool>& loading,
                                           std::function<void()> onTap) {
  // A non-empty `iconFile` makes LoadingButton use providerVariant(), so "primary-fill" has no
  // effect then.
  return new LoadingButton("primary-fill", i18n::tr(textKey), semanticIdentifier, loading, std::move(onTap), iconFile);
}

QWidget* CommonLoginWidget::buildCodeBlock() {
  auto* block = new QWidget;
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(gap(30));
  // The button listens to isSendingCode itself, so it shows the loading state without a rebuild of
  // the page.
  layout->addWidget(loadingButton("getCode", "login.code.get.button", controller()->isSendingCode,
                                  [this] { onCodeButtonTapped(); }));
  return block;
}

QWidget* CommonLoginWidget::buildPasswordBlock() {
  auto* block = new QWidget;
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(gap(16));
  layout->addWidget(buildLoginPasswordInput(QStringLiteral("login.password.input")));
  // The null string means no fallback, so buildForgotPasswordPrefill() takes the account from the
  // visible tab.
  layout->addWidget(buildForgotPasswordRow(QString()));
  layout->addWidget(loadingButton("login", "login.submit.button", controller()->isLoggingIn,
                                  [this] { onPasswordSubmit(); }));
  return block;
}

QWidget* CommonLoginWidget::buildAccountPwdSection() {
  auto* form = new QWidget;
  auto* layout = new QVBoxLayout(form);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* title = new QLabel(i18n::tr("accountTitle"));
  title->setStyleSheet(QStringLiteral("font-size:16px;font-weight:600;"));
  layout->addWidget(title);
  layout->addWidget(gap(16));
  tolm::MInputProps props;
  props.hintText = i18n::tr("usernameHint");
  props.keyboardType = QStringLiteral("text");
  props.maxLength = 150;
  props.height = 44;
  props.controller = usernameController_.get();
  auto* username = new tolm::MInput(props);
  appui::setSemanticsIdentifier(username->lineEdit(), QStringLiteral("login.username.input"));
  // Enter submits from the user name as well; while the password is empty, onUsernameSubmit()
  // answers with a message and sends nothing.
  QObject::connect(username->lineEdit(), &QLineEdit::returnPressed, username, [this] { onUsernameSubmit(); });
  auto* usernameRegion = new LoginInputHoverRegion(username, 44);
  kit::setFocusEntry(usernameRegion, username->lineEdit());
  layout->addWidget(usernameRegion);
  layout->addWidget(gap(12));
  layout->addWidget(buildLoginPasswordInput(QStringLiteral("login.password.input")));
  layout->addWidget(buildForgotPasswordRow(usernameController_->text().trimmed()));
  layout->addWidget(loadingButton("login", "login.submit.button", controller()->isLoggingIn,
                                  [this] { onUsernameSubmit(); }));
  return form;
}

QWidget* CommonLoginWidget::buildCodeInputSection() {
  const bool phone = currentMainTabKey() == QLatin1String("phone");
  CommonLoginController& c = *controller();
  LoginCodeInputScreen::Props props;
  props.title = i18n::tr("inputSixCode");
  props.subtitle = i18n::tr(phone ? "codeBeenSentPhone" : "codeBeenSent");
  if (phone) {
    const QString dial = c.dialCode.value().trimmed();
    // Dial code 1 and number 5550100 become "+1 5550100" before masking; without a dial code no
    // lone plus sign is left.
    const QString shown = (dial.isEmpty() ? QString() : QStringLiteral("+") + dial + QStringLiteral(" ")) +
                          phoneController_->text().trimmed();
    props.target = apputil::PrivacyUtils::hidePhoneNumber(shown);
  } else {
    props.target = apputil::PrivacyUtils::hideEmail(emailController_->text().trimmed());
  }
  // The code step types into a controller of its own; handleCodeInputCompleted() copies the
  // finished code into codeTextController_.
  props.controller = codeInputController_.get();
  // The same timer that canReuseActiveCodeForTab() asks, so the countdown shown here is also the
  // time in which the code can be used again.
  props.countdown = phone ? phoneCountdown_.get() : emailCountdown_.get();
  props.sending = &c.isSendingCode;
  props.onBack = [this] { handleCodeInputBack(); };
  props.onCompleted = [this](const QString& code) { handleCodeInputCompleted(code); };
  props.onResend = [this] { handleResendCode(); };
  auto* screen = new LoginCodeInputScreen(props);
  return screen;
}

QWidget* CommonLoginWidget::buildBottomSection() {
  CommonLoginController& c = *controller();
  auto* bottom = new QWidget;
  auto* layout = new QVBoxLayout(bottom);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Null when there is no other method to offer; the gap above it is then left out too.
  if (QWidget* others = buildOtherMethodsSection()) {
    layout->addWidget(gap(8));
    layout->addWidget(others);
  }
  layout->addWidget(gap(16));
  // The stored method counts only while isLoginMethodSupported() accepts it.
  const bool lastLoginOffered = isLoginMethodSupported(UserLoginStorage::getLastLoginMethod().value_or(QString()));
  auto* tip = new AutoCreateAccountTip(c.isCodeLogin, c.selfRegistration, lastLoginOffered);
  layout->addWidget(tip);
  layout->addWidget(gap(2));
  CommonAgreementCheckbox::Props agreement;
  // The box gets a pointer to the controller's flag and reports a change through toggleAgree(), so
  // the agreement is kept in one place and outlasts a rebuild of this section.
  agreement.agreed = &c.agreed;
  agreement.onToggle = [this](bool value) { controller()->toggleAgree(value); };
  agreement.serviceAgreementText = c.userAgreementText();
  agreement.serviceAgreementUrl = c.userAgreementUrl();
  layout->addWidget(new AgreementCheckBox(agreement));
  return bottom;
}

}  // namespace app
