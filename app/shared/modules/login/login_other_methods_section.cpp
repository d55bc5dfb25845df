// The login screen's lower section: the other sign-in methods as icons under "or",
// the "more" dialog or sheet, and the view's side of the Google and Apple sign-ins
// with their cancelable waiting dialog.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/kit/clock.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/ui/dialogs/bottom_sheet.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "app/shared/common/ui/responsive/width_classes.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/shared/models/config/config.h"
#include "app/shared/modules/login/common_login_widget.h"
#include "app/shared/modules/login/desktop/apple_login_manager.h"
#include "app/shared/modules/login/desktop/google_auth_service.h"

namespace app {

using appbase::UiActionType;

namespace {

const QString kErrorToast = QStringLiteral("login.error.toast");

bool methodOn(const char* key) { return Config::newLoginMethodResp().get(QString::fromLatin1(key)).value_or(false); }

// Plain pointers are enough because lookOf fills them with string literals, which live as long as
// the program. The label is a translation key, not display text.
struct MethodLook {
  const char* icon;
  const char* semantic;  // "" for none
  const char* label;
  const char* buttonIcon;  // "" for none
};

MethodLook lookOf(const QString& word) {
  if (word == QLatin1String("phone")) return {"login_phone.png", "login.more.phone", "phoneLogin", ""};
  if (word == QLatin1String("email")) return {"login_email.png", "login.more.email", "emailLogin", ""};
  if (word == QLatin1String("apple")) return {"login_apple.png", "login.more.apple", "appleLogin", "login_apple_two.png"};
  if (word == QLatin1String("google")) {
    return {"login_google.png", "login.more.google", "googleLogin", "login_google_two.png"};
  }
  // Any word not matched above, "account" included, gets the account look.
  return {"login_account_two.png", "login.more.username", "accountLogin", "login_account.png"};
}

// Accepts only the listed integer types. A string such as "7" or an unset value gives no id, which
// callers treat as a request without an owner.
std::optional<int> intOf(const QVariant& value) {
  if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::UInt) {
    return value.toInt();
  }
  return std::nullopt;
}

}  // namespace

bool CommonLoginWidget::isGoogleLoginSupported() { return methodOn("google"); }
bool CommonLoginWidget::isAppleLoginSupported() { return methodOn("apple"); }

OtherMethodsPlan CommonLoginWidget::otherMethodsPlan() const {
  // A positive configured width wins; otherwise the widget's present width decides the icon size
  // and count, so a plan made before layout may differ from one made after it.
  const double width = props_.contentMaxWidth > 0 ? props_.contentMaxWidth : static_cast<double>(this->width());
  return planOtherLoginMethods(loginMode_, UserLoginStorage::getLastLoginMethod(), !mainTabs().empty(), width);
}

// Returns null when there is nothing to offer, so the caller must check. The section is created
// without a parent, and the caller has to place it in one.
QWidget* CommonLoginWidget::buildOtherMethodsSection() {
  const OtherMethodsPlan plan = otherMethodsPlan();
  if (plan.empty()) return nullptr;
  auto* section = new QWidget;
  appui::setSemanticsIdentifier(section, QStringLiteral("login.more.section"));
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* orRow = new QHBoxLayout;
  orRow->setSpacing(12);
  auto line = [] {
    auto* rule = new QFrame;
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background:#E5E7EB;"));
    return rule;
  };
  auto* orLabel = new QLabel(i18n::tr("or"));
  orLabel->setAlignment(Qt::AlignCenter);
  orLabel->setStyleSheet(QStringLiteral("font-size:12px;color:#9CA3AF;"));
  orRow->addWidget(line(), 1);
  orRow->addWidget(orLabel, 0);
  orRow->addWidget(line(), 1);
  layout->addLayout(orRow);
  auto* icons = new QHBoxLayout;
  icons->setSpacing(36);
  icons->addStretch(1);
  for (const QString& word : plan.shown) {
    const MethodLook look = lookOf(word);
    auto* icon = new LoginMethodIconButton(QString::fromLatin1(look.icon), plan.iconSize,
                                           QString::fromLatin1(look.semantic), i18n::tr(look.label));
    // The login widget is the connection's context, so the link ends with it even if the icon
    // outlives it. The word is copied because the plan is local.
    QObject::connect(icon, &QAbstractButton::clicked, this, [this, word] { onOtherMethodTapped(word); });
    icons->addWidget(icon);
  }
  if (!plan.rest.empty()) {
    auto* more = new LoginMethodIconButton(QStringLiteral("login_more.png"), plan.iconSize,
                                           QStringLiteral("login.more.entry"), i18n::tr("moreLoginWay"));
    const std::vector<QString> rest = plan.rest;
    QObject::connect(more, &QAbstractButton::clicked, this, [this, rest] { auto shown = showMoreLoginMethods(rest); });
    icons->addWidget(more);
  }
  icons->addStretch(1);
  layout->addLayout(icons);
  return section;
}

// Shared by the icon row and the "more" list. Any word other than the four named ones leads to the
// account and password form.
void CommonLoginWidget::onOtherMethodTapped(const QString& word) {
  CommonLoginController* c = controller();
  if (c == nullptr) return;
  if (word == QLatin1String("phone") || word == QLatin1String("email")) {
    switchToPhoneEmailForm(word == QLatin1String("phone"));
  } else if (word == QLatin1String("apple")) {
    auto started = c->appleLogin();
  } else if (word == QLatin1String("google")) {
    auto started = c->googleLogin();
  } else {
    switchToAccountPwdLogin();
  }
}

void CommonLoginWidget::switchToPhoneEmailForm(bool phone) {
  // Dereferenced without a check, so the controller must exist; onOtherMethodTapped returns early
  // when it does not.
  CommonLoginController& c = *controller();
  auto cleared = clearLastLoginSnapshot();
  lastLoginVisible_ = false;
  if (phone) {
    c.resetPhoneCountrySource();
    c.refreshPhoneCountryState();
  }
  const QString tab = phone ? QStringLiteral("phone") : QStringLiteral("email");
  c.tabIndex.set(controllerTabIndexFor(tab));
  // The form opens in code mode only if the switch for this very kind is on: "phoneCode" for
  // phone, "emailCode" for email.
  c.isCodeLogin.set(methodOn(phone ? "phoneCode" : "emailCode"));
  c.updateRightPanelText();
  // All three fields are emptied, whichever form is chosen, so text typed for another method does
  // not carry over.
  phoneController_->setText(QString());
  usernameController_->setText(QString());
  emailController_->setText(QString());
  resetVisibleInputState(true);
  showCodeInput_ = false;
  loginMode_ = LoginMode::main;
  mainTabIndex_ = mainTabIndexFor(tab);
  // Phone and email keep separate countdowns; the controller is pointed at the one for the form
  // now shown.
  c.countdown = phone ? phoneCountdown_.get() : emailCountdown_.get();
  scheduleRebuild();
}

// Builds the body shared by the dialog and the bottom sheet. It does not know which one holds it,
// so both the close button and the items close whatever dialog encloses the content.
QWidget* CommonLoginWidget::buildMoreMethodsContent(const std::vector<QString>& rest) {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* head = new QHBoxLayout;
  auto* title = new QLabel(i18n::tr("moreLoginWay"));
  title->setWordWrap(true);
  title->setStyleSheet(QStringLiteral("font-size:16px;font-weight:600;color:#111827;"));
  auto* close = new QPushButton(QStringLiteral("\u2715"));
  close->setFixedSize(28, 28);
  close->setCursor(Qt::PointingHandCursor);
  close->setAccessibleName(i18n::tr("moreLoginWayClose"));
  appui::setSemanticsIdentifier(close, QStringLiteral("login.more.close"));
  close->setStyleSheet(
      QStringLiteral("QPushButton{border:none;border-radius:14px;color:#6B7280;font-size:14px;background:transparent;}"
                     "QPushButton:hover{background:#F3F4F6;}QPushButton:focus{outline:none;border:2px solid #2F6BFF;}"));
  QObject::connect(close, &QPushButton::clicked, content, [content] { appui::closeEnclosingDialog(content, QVariant()); });
  head->addWidget(title, 1);
  head->addWidget(close, 0, Qt::AlignTop);
  layout->addLayout(head);
  for (const QString& word : rest) {
    const MethodLook look = lookOf(word);
    tolm::MButtonSetDataItem item;
    // Apple and Google items go without an identifier here although their look has one; they are
    // reached by the object name set below.
    if (*look.semantic != '\0' && word != QLatin1String("apple") && word != QLatin1String("google")) {
      item.semanticIdentifier = look.semantic;
    }
    item.text = i18n::tr(look.label).toStdString();
    if (*look.buttonIcon != '\0') item.icon = common_assets::iconPath(QString::fromLatin1(look.buttonIcon)).toStdString();
    tolm::MButtonSetProps props;
    props.variant = tolm::mbutton_set::getTolmVariant("secondary-outline");
    props.data = {item};
    // The tap handler may run after the login widget is destroyed, so it keeps a guarded pointer
    // instead of using this.
    QPointer<CommonLoginWidget> self(this);
    props.onItemTap = [self, content, word](int) {
      // The list is closed before the method starts, so whatever the method opens, such as
      // Google's waiting dialog, is not raised while this one is still being used.
      appui::closeEnclosingDialog(content, QVariant());
      if (self) self->onOtherMethodTapped(word);
    };
    auto* button = new tolm::MButtonSet(props);
    // The button set names the label; reach it by its word too.
    button->setObjectName(QStringLiteral("login.more.button.") + word);
    layout->addWidget(button);
  }
  return content;
}

// The list is taken by value because a coroutine's reference parameter could dangle once the
// caller returns, while a copy lives in the coroutine's frame across the wait.
kit::Task<void> CommonLoginWidget::showMoreLoginMethods(std::vector<QString> rest) {
  if (rest.empty()) co_return;
  if (appui::ResponsiveUtils::isPad(this)) {
    appui::ShowModalOptions options;
    options.barrierDismissible = false;
    options.semanticIdentifier = QStringLiteral("login.more.dialog");
    auto builder = [this, rest](QWidget*) -> QWidget* {
      auto* card = new QWidget;
      card->setObjectName(QStringLiteral("login.more.card"));
      card->setAttribute(Qt::WA_StyledBackground);
      // The dots in the object name are escaped, since a style sheet would otherwise read what
      // follows them as class selectors and the card would stay unstyled.
      card->setStyleSheet(QStringLiteral("#login\\.more\\.card{background:#FFFFFF;border-radius:16px;}"));
      card->setFixedWidth(appui::DialogWidthUtil::resolveStandardDialogWidth());
      auto* layout = new QVBoxLayout(card);
      layout->setContentsMargins(20, 20, 20, 20);
      layout->addWidget(buildMoreMethodsContent(rest));
      return card;
    };
    co_await appui::showMModal(builder, this, options);
    co_return;
  }
  QWidget* content = buildMoreMethodsContent(rest);
  appui::setSemanticsIdentifier(content, QStringLiteral("login.more.dialog"));
  co_await appui::AppBottomSheet::show(content, QMargins(20, 20, 20, 28), this);
}

// ---- Google and Apple hand-offs -------------------------------------------------------------

kit::Task<void> CommonLoginWidget::handleGoogleSignInRequest(std::optional<int> requestId) {
  // Raises the waiting dialog, runs the sign-in, then takes the dialog down and reports to the
  // controller. The weak flag is taken before the wait because the widget may be destroyed
  // meanwhile, and no member may be touched after that.
  std::weak_ptr<bool> alive = alive_;
  showCancelableLoading(QStringLiteral("google"), requestId);
  auto signIn = GoogleAuthService::signIn();
  const GoogleSignInOutcome outcome = co_await signIn;
  if (alive.expired()) co_return;
  // Passing the id leaves the dialog alone if it now belongs to a newer request. If the sign-in
  // ended before the dialog was opened, this cancels the scheduled opening instead.
  dismissCancelableLoading(requestId);
  CommonLoginController* c = controller();
  if (c == nullptr) co_return;
  if (outcome.result) {
    c->completeGoogleIdToken(outcome.result->idToken, requestId, outcome.result->email);
    co_return;
  }
  if (outcome.error) {
    const char* key = nullptr;
    switch (outcome.error->type) {
      case GoogleAuthErrorType::serviceUnavailable:
        key = "googleLoginLoadFailed";
        break;
      case GoogleAuthErrorType::invalidToken:
        key = "googleLoginInvalidToken";
        break;
      case GoogleAuthErrorType::unknown:
        key = "googleLoginFailed";
        break;
      // Cancelling, or a sign-in already in progress, shows no toast; the controller is still told
      // below that no token came.
      case GoogleAuthErrorType::canceled:
      case GoogleAuthErrorType::inProgress:
        break;
    }
    if (key != nullptr) appui::showFeedbackErrorToast(i18n::tr(key), kErrorToast);
  }
  // Reached with an error or with neither result nor error, so the attempt is ended in both cases.
  c->completeGoogleIdToken(std::nullopt, requestId);
}

// Waits for the Apple sign-in and reports its token. A failed start, a missing completion and a
// thrown error all end the same way, with an empty token handed to the controller. The waiting
// dialog is not raised here but through handleShowCancelableLoading.
kit::Task<void> CommonLoginWidget::handleAppleSignInRequest(std::optional<int> requestId) {
  std::weak_ptr<bool> alive = alive_;
  AppleLoginStartResult started = DesktopAppleLoginManager::instance().startLogin();
  std::optional<QString> token;
  if (started.ok && started.completion) {
    try {
      auto completion = *started.completion;
      const AppleLoginResult result = co_await completion;
      token = result.idToken;
    } catch (...) {
      // Browser, time-out, cancel or a refused answer: the controller ends the attempt.
    }
  }
  // The flag is tested first: controller() may be called only while the widget still exists.
  if (alive.expired() || controller() == nullptr) co_return;
  controller()->completeAppleIdentityToken(token, requestId);
}

void CommonLoginWidget::handleShowCancelableLoading(const QVariant& data1, const QVariant& data2,
                                                    const QVariant& data3) {
  // Anything but a true boolean means hide, and a provider that is not a string is taken as
  // "apple".
  const bool show = data1.typeId() == QMetaType::Bool && data1.toBool();
  const QString provider = data2.typeId() == QMetaType::QString ? data2.toString() : QStringLiteral("apple");
  const std::optional<int> requestId = intOf(data3);
  if (!show) {
    const std::optional<int> owner = waiting_.showing ? waiting_.requestId : waiting_.pendingRequestId;
    // A hide for another request is ignored: with request 8 waiting, a hide for 7 changes nothing.
    // A hide without an id, or with no known owner, goes ahead.
    if (requestId && owner && *owner != *requestId) return;
    appui::LoadingOverlay::hide();
    // No id is passed, as ownership was settled just above.
    dismissCancelableLoading();
    return;
  }
  // Only Apple is shown from here, because the Google handler raises its own dialog.
  if (provider == QLatin1String("apple") && isMounted()) showCancelableLoading(provider, requestId);
}

// ---- the cancelable waiting dialog ------------------------------------------------------------

void CommonLoginWidget::showCancelableLoading(const QString& provider, std::optional<int> requestId) {
  // Opening has two stages: the request is recorded as pending now and the dialog appears on the
  // next turn. A dialog already showing is kept, together with its request id.
  if (waiting_.showing) return;
  // Each call or dismissal takes a new generation, which makes earlier scheduled openings stale.
  // Two calls in one turn take, say, 4 and 5; the callback holding 4 sees the mismatch and stops.
  const std::uint64_t generation = ++waiting_.generation;
  waiting_.pendingRequestId = requestId;
  std::weak_ptr<bool> alive = alive_;
  // The next turn of the loop, on the kit clock.
  waiting_.nextTurn = kit::processClock().after(kit::Duration::zero(), [this, alive, provider, requestId, generation] {
    // The expiry test has to come first, since every later test reads the widget.
    if (alive.expired() || !isMounted() || waiting_.showing || waiting_.generation != generation) return;
    waiting_.showing = true;
    waiting_.dismissRequested = false;
    waiting_.requestId = requestId;
    waiting_.pendingRequestId.reset();
    waiting_.provider = provider;
    appui::ShowModalOptions options;
    options.barrierDismissible = false;
    options.canPop = false;
    options.semanticIdentifier = QStringLiteral("login-cancelable-loading-dialog");
    // The lambda captures nothing and receives everything as parameters. Parameters are copied
    // into the coroutine's frame, whereas captures would belong to the local lambda object, which
    // is gone once this callback returns while the dialog is still open.
    auto run = [](CommonLoginWidget* self, std::weak_ptr<bool> alive, QString provider, std::optional<int> requestId,
                  std::uint64_t generation, appui::ShowModalOptions options) -> kit::Task<void> {
      auto shown = appui::showMModal(
          [self, provider, requestId](QWidget*) { return self->buildCancelableLoadingContent(provider, requestId); },
          self, options);
      co_await shown;
      // A dismissal has already reset the state and moved the generation on, so clearing it here
      // could wipe the record of a newer dialog. The resets below serve a dialog that closed by
      // another route.
      if (alive.expired() || self->waiting_.generation != generation) co_return;
      self->waiting_.showing = false;
      self->waiting_.dismissRequested = false;
      self->waiting_.requestId.reset();
      self->waiting_.dialog.clear();
    };
    auto started = run(this, alive, provider, requestId, generation, options);
    // Catches up on a dismissal that arrived after the dialog was marked as showing but before its
    // card was recorded.
    if (waiting_.dismissRequested && waiting_.dialog) dismissCancelableLoading();
  });
}

QWidget* CommonLoginWidget::buildCancelableLoadingContent(const QString& provider, std::optional<int> requestId) {
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("login.cancelable.card"));
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(QStringLiteral("#login\\.cancelable\\.card{background:#FFFFFF;border-radius:16px;}"));
  card->setFixedWidth(appui::DialogWidthUtil::resolveStandardDialogWidth());
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(20, 24, 20, 20);
  layout->setSpacing(20);
  auto* title = new QLabel(i18n::tr(provider == QLatin1String("google") ? "googleLogging" : "appleLogging"));
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  title->setStyleSheet(QStringLiteral("font-size:16px;font-weight:600;color:#111827;"));
  appui::setSemanticsIdentifier(title, QStringLiteral("login.cancelable.title"));
  layout->addWidget(title);
  tolm::MButtonSetDataItem item;
  item.semanticIdentifier = "login.cancelable.cancel";
  item.text = i18n::tr("cancelLogin").toStdString();
  tolm::MButtonSetProps props;
  props.variant = tolm::mbutton_set::getTolmVariant("primary-fill");
  props.data = {item};
  QPointer<CommonLoginWidget> self(this);
  // Cancelling takes the dialog down first, then ends the attempt by reporting no token under the
  // same request id. Any provider other than "google" is reported as Apple.
  props.onItemTap = [self, provider, requestId](int) {
    if (!self) return;
    self->dismissCancelableLoading();
    CommonLoginController* c = self->controller();
    if (c == nullptr) return;
    // The browser is left as it is; its late answer is stale by its request id.
    if (provider == QLatin1String("google")) {
      c->completeGoogleIdToken(std::nullopt, requestId);
    } else {
      c->completeAppleIdentityToken(std::nullopt, requestId);
    }
  };
  layout->addWidget(new tolm::MButtonSet(props));
  // Recording the card is what lets dismissCancelableLoading find and close the dialog.
  waiting_.dialog = card;
  return card;
}

// With an id, dismisses only if the current owner is that request or has no id; without one,
// dismisses whatever is there. The owner is the shown request, or the pending one while the dialog
// has not opened yet.
void CommonLoginWidget::dismissCancelableLoading(std::optional<int> forRequestId) {
  if (forRequestId) {
    const std::optional<int> owner = waiting_.showing ? waiting_.requestId : waiting_.pendingRequestId;
    if (owner && *owner != *forRequestId) return;
  }
  // Done even when nothing is showing, because this is what stops an opening already scheduled for
  // the next turn.
  ++waiting_.generation;
  waiting_.pendingRequestId.reset();
  if (!isMounted() || !waiting_.showing) return;
  // Marked as showing but with no card to close yet: the wish is noted, and showCancelableLoading
  // acts on it once the card exists.
  if (!waiting_.dialog) {
    waiting_.dismissRequested = true;
    return;
  }
  // The pointer is copied and the state cleared before closing, so code that runs as a result of
  // the close finds no dialog recorded and cannot dismiss it twice.
  QPointer<QWidget> dialog = waiting_.dialog;
  waiting_.showing = false;
  waiting_.dismissRequested = false;
  waiting_.requestId.reset();
  waiting_.dialog.clear();
  if (dialog) appui::closeEnclosingDialog(dialog, QVariant());
}

}  // namespace app
