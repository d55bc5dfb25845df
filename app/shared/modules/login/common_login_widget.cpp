/*
 * Shows the sign-in form, an MFA step or password recovery according to the controller's step, and
 * swaps the content when observed state changes. Listeners attached once the controller exists
 * funnel changes into scheduleRebuild, which merges them into one posted rebuild. The view owns
 * the text controllers, countdowns and error manager; it lends the controller raw pointers to the
 * error manager and one countdown, and dispose takes them back. Work that resumes after a wait
 * tests a weak reference to alive_ before touching the view. Consent from the privacy dialog goes
 * either to a supplied continuation or to the controller's deferred action.
 */
#include "app/shared/modules/forgot_password/common_forgot_password_controller.h"
#include "app/shared/modules/login/common_login_widget.h"
#include "app/shared/modules/login/login_mfa_steps.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/kit/focus_order.h"
#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/base/app_event_bus.h"
#include "app/shared/common/errors/error_manager.h"
#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/common/widgets/login_header/common_agreement_checkbox.h"
#include "app/shared/common/widgets/login_header/url_launcher.h"
#include "app/shared/models/config/config.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/version_check/check_version_compatibility.h"

namespace app {

using appbase::UiActionType;

namespace {

tolm::MButtonSetDataItem buttonItem(std::string semanticIdentifier, const QString& text) {
  tolm::MButtonSetDataItem item;
  item.semanticIdentifier = std::move(semanticIdentifier);
  item.text = text.toStdString();
  return item;
}
}  // namespace

CommonLoginWidget::CommonLoginWidget(CommonLoginWidgetProps props, QWidget* parent)
    : BaseView<CommonLoginController>(parent),
      props_(std::move(props)),
      phoneController_(std::make_unique<tolm::TextController>()),
      emailController_(std::make_unique<tolm::TextController>()),
      usernameController_(std::make_unique<tolm::TextController>()),
      passwordController_(std::make_unique<tolm::TextController>()),
      codeTextController_(std::make_unique<tolm::TextController>()),
      codeInputController_(std::make_unique<tolm::TextController>()),
      phoneCountdown_(std::make_unique<CountDownTimerManager>()),
      emailCountdown_(std::make_unique<CountDownTimerManager>()),
      errorManager_(std::make_unique<errors::ErrorManager>()) {
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(0, 0, 0, 0);
  root_->setSpacing(0);
  // Click focus lets a click on bare background take the focus from an input, without making the
  // view itself a Tab stop.
  setFocusPolicy(Qt::ClickFocus);
  appui::setSemanticsIdentifier(this, QStringLiteral("login.screen"));
}

CommonLoginWidget::~CommonLoginWidget() {
  // A class's members are destroyed before its QWidget base deletes the children, so inputs left
  // to the base would outlive the text controllers held in unique_ptr members. dispose comes first
  // so that the event filter and workers no longer call into a view that is being torn down.
  dispose();
  // The inputs listen to text controllers this view owns: they go first.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

std::shared_ptr<CommonLoginController> CommonLoginWidget::createController() {
  auto controller = std::make_shared<CommonLoginController>(props_.config);
  // Surrounding blanks are dropped here, so " AB12 " reaches the controller as "AB12".
  controller->invitationCode = props_.invitationCode.trimmed();
  return controller;
}

void CommonLoginWidget::runControllerCreated() {
  // initState dereferences controller() without a check, so it has to wait for this hook and
  // cannot run from the constructor.
  BaseView<CommonLoginController>::runControllerCreated();
  initState();
}

void CommonLoginWidget::initState() {
  CommonLoginController& c = *controller();
  // Both pointers are borrowed: ownership stays here and dispose sets them to null. The countdown
  // starts out as the phone timer, and handleLoginInitConfig repoints it when it picks a tab.
  c.errorManager = errorManager_.get();
  c.countdown = phoneCountdown_.get();
  std::weak_ptr<bool> alive = alive_;

  // A started countdown means a code went out: show the code step.
  workers_.push_back(phoneCountdown_->isCounting.listen([this, alive](bool counting) {
    // A change to false leaves the code step open, so a code can still be typed after the
    // countdown has ended.
    if (!counting || alive.expired() || !isMounted()) return;
    // Records which account the code went to. The language listener below reads it too: once it is
    // non-empty, a language change no longer refreshes the phone country.
    lastSentPhoneCodeAccount_ = phoneKey();
    showCodeInput_ = true;
    codeInputController_->setText(QString());
    scheduleRebuild();
  }));
  workers_.push_back(emailCountdown_->isCounting.listen([this, alive](bool counting) {
    if (!counting || alive.expired() || !isMounted()) return;
    lastSentEmailCodeAccount_ = emailKey();
    showCodeInput_ = true;
    codeInputController_->setText(QString());
    scheduleRebuild();
  }));

  // The flag tells onAccountEdited which field changed: true for phone, false for email.
  // Programmatic setText calls, such as those in handleLoginInitConfig, change these same
  // controllers.
  textListeners_.push_back(phoneController_->addListener([this] { onAccountEdited(true); }));
  textListeners_.push_back(emailController_->addListener([this] { onAccountEdited(false); }));
  textListeners_.push_back(passwordController_->addListener([this] {
    if (!errorManager_->textOf("password").isEmpty()) errorManager_->clearError("password");
  }));
  // Two text controllers can hold a code, and both share the one "code" error, so an edit in
  // either clears it.
  for (auto* codes : {codeTextController_.get(), codeInputController_.get()}) {
    textListeners_.push_back(codes->addListener([this] {
      if (!errorManager_->textOf("code").isEmpty()) errorManager_->clearError("code");
    }));
  }

  addUiActionListener(UiActionType::loginShowPrivacyDialog, [this](const QVariant&, const QVariant&, const QVariant&) {
    // No continuation is passed, so consent ends in the controller's onPrivacyDialogAgreed, and
    // another way out clears the deferred action.
    auto shown = showPrivacyDialog();
  });
  addUiActionListener(UiActionType::loginManagerChange,
                      [this](const QVariant&, const QVariant&, const QVariant&) { handleLoginInitConfig(); });
  addUiActionListener(UiActionType::loginExitCodeInput,
                      [this](const QVariant&, const QVariant&, const QVariant&) { handleLoginExitCodeInput(); });
  addUiActionListener(UiActionType::loginRequestGoogleSignIn, [this](const QVariant& id, const QVariant&, const QVariant&) {
    // The id must really be stored as an int. QVariant(7) gives 7, while the string "7" gives
    // nullopt although it could be converted.
    auto started = handleGoogleSignInRequest(id.canConvert<int>() && id.typeId() == QMetaType::Int
                                                 ? std::optional<int>(id.toInt())
                                                 : std::nullopt);
  });
  addUiActionListener(UiActionType::loginRequestAppleSignIn, [this](const QVariant& id, const QVariant&, const QVariant&) {
    auto started = handleAppleSignInRequest(id.typeId() == QMetaType::Int ? std::optional<int>(id.toInt())
                                                                          : std::nullopt);
  });
  addUiActionListener(UiActionType::loginShowCancelableLoading,
                      [this](const QVariant& d1, const QVariant& d2, const QVariant& d3) {
                        handleShowCancelableLoading(d1, d2, d3);
                      });

  // The checker comes from the locator and is not owned by this view, so its callback tests alive
  // and dispose replaces it with an empty one.
  if (auto check = kit::Locator::instance().find<orbelan::net::CheckVersionCompatibility>()) {
    check->setOnSwitchManager([this, alive] {
      if (!alive.expired()) auto running = handleSwitchManagerBeforeLogin();
    });
  }

  if (auto language = AppVersionService::instance()) {
    workers_.push_back(language->isChinese.listen([this, alive](bool) {
      // The work runs 50 ms after the language flag changes. The view may have been disposed or
      // unmounted by then, hence the checks inside the timer rather than before it.
      languageTimer_ = kit::processClock().after(std::chrono::milliseconds(50), [this, alive] {
        if (alive.expired() || !isMounted() || controller() == nullptr) return;
        if (lastSentPhoneCodeAccount_.isEmpty()) controller()->refreshPhoneCountryState();
        lastLoginVisible_ = resolveLastLoginVisibility();
        scheduleRebuild();
        errorManager_->updateAllErrorsByLocale();
      });
    }));
  }
  // These starting values are set before the country listeners below are attached, so this first
  // refresh does not pass through them.
  c.refreshPhoneCountryState();
  lastLoginVisible_ = resolveLastLoginVisibility();

  // What the controller changes that the screen shows.
  workers_.push_back(Config::newLoginMethodResp().listen([this](const auto&) {
    lastLoginVisible_ = resolveLastLoginVisibility();
    scheduleRebuild();
  }));
  workers_.push_back(Config::newLoginTabsText().listen([this](const auto&) { scheduleRebuild(); }));
  // One user action can change several of these values together; scheduleRebuild folds the
  // resulting calls into a single rebuild.
  workers_.push_back(c.step.listen([this](LoginStep) { scheduleRebuild(); }));
  workers_.push_back(c.isCodeLogin.listen([this](bool) { scheduleRebuild(); }));
  workers_.push_back(c.rightPanelText.listen([this](const QString&) { scheduleRebuild(); }));
  workers_.push_back(c.selectedCountry.listen([this](const auto&) { scheduleRebuild(); }));
  workers_.push_back(c.countryCodes.listen([this, alive](const auto&) {
    scheduleRebuild();
    // The last-login check is posted rather than run inside the notification, so it starts after
    // the setter of countryCodes has finished. The view can go in between, so alive and isMounted
    // are tested at that point.
    kit::post(
        [this, alive] {
          if (!alive.expired() && isMounted()) auto checked = validatePhoneLastLoginSnapshotAfterCountryCodesLoaded();
        },
        this);
  }));

  loginInitConfigSubscription_ = appbase::AppEventBus::instance().on<appbase::LoginInitConfigRequestedEvent>(
      [this](const auto&) { handleLoginInitConfig(); });
  configManagerExitedSubscription_ =
      appbase::AppEventBus::instance().on<appbase::ConfigManagerExitedEvent>([this](const auto&) {
        // The controller handles the exit first; the form is then reset from the tabs and login
        // methods in force afterwards.
        if (controller()) controller()->handleConfigManagerExited();
        handleLoginInitConfig();
      });
  // Pointer and key events go straight to the inner inputs, so a filter on this widget alone would
  // miss them. The application-wide filter sees them, and eventFilter narrows them down to
  // content_.
  qApp->installEventFilter(this);
}

void CommonLoginWidget::dispose() {
  // Makes a second call harmless to the steps below: the destructor calls dispose even if it has
  // already run.
  if (disposed_) return;
  disposed_ = true;
  qApp->removeEventFilter(this);
  loginInitConfigSubscription_.cancel();
  configManagerExitedSubscription_.cancel();
  CommonLoginController* c = controller();
  // A debounced submit still waiting would otherwise fire after the form it reads from has been
  // torn down.
  if (c) c->submitDebouncer.cancel();
  // The workers go before the countdowns are disposed, so a last change of isCounting cannot
  // reopen the code step on a closing view.
  for (auto& worker : workers_) worker.cancel();
  workers_.clear();
  // The controller is shared and may outlive this view, for instance while a coroutine holds a
  // reference to it. Null pointers keep it from reaching the error manager and timer destroyed
  // with the view.
  if (c) {
    c->errorManager = nullptr;
    c->countdown = nullptr;
  }
  if (auto check = kit::Locator::instance().find<orbelan::net::CheckVersionCompatibility>()) {
    check->setOnSwitchManager({});
  }
  languageTimer_.cancel();
  waiting_.nextTurn.cancel();
  // Closing with an empty QVariant gives whoever awaits the dialog a result that is not true.
  if (waiting_.dialog) appui::closeEnclosingDialog(waiting_.dialog, QVariant());
  phoneCountdown_->dispose();
  emailCountdown_->dispose();
  // From here the weak references held by posted callbacks and suspended coroutines expire, and
  // those that test them return without using this.
  alive_.reset();
}

// ---- building ---------------------------------------------------------------------

void CommonLoginWidget::scheduleRebuild() {
  // While one rebuild is queued, further requests are dropped. Three changes in one turn give one
  // rebuild, which reads the values current when it runs.
  if (rebuildQueued_ || !isMounted()) return;
  rebuildQueued_ = true;
  std::weak_ptr<bool> alive = alive_;
  kit::post(
      [this, alive] {
        if (alive.expired()) return;
        // Cleared before rebuild, so a change made during the rebuild can queue another one
        // instead of being lost.
        rebuildQueued_ = false;
        rebuild();
      },
      this);
}

void CommonLoginWidget::buildContent() {
  if (disposed_ || !controller()) return;
  QWidget* focused = QApplication::focusWidget();
  // The widgets are about to be replaced, so focus is carried over by object name, not by pointer.
  // Focus outside this view gives an empty name and is not restored by name.
  const QString focusedName = focused != nullptr && isAncestorOf(focused) ? focused->objectName() : QString();
  // Before the old content goes: hiding it hands its focus to whatever comes next.
  const bool keyboardHere = kit::focusIsWithinOrNowhere(this);
  if (content_) {
    // The old content is hidden and taken out of the layout at once but deleted in a later
    // event-loop turn, so a handler of one of its widgets that is still on the stack can finish.
    content_->hide();
    root_->removeWidget(content_);
    content_->deleteLater();
  }
  CommonLoginController& c = *controller();
  QWidget* body = nullptr;
  switch (c.step.value()) {
    case LoginStep::mfaVerify:
    case LoginStep::mfaSetup:
      // An MFA step needs the pending flow result. Without one the login form is built, even
      // though the step still says MFA.
      body = c.pendingFlowResult ? buildLoginMfaStep(c, c.step.value(), props_.contentMaxWidth) : buildLoginStepBody();
      break;
    case LoginStep::forgotPassword:
      body = buildForgotPasswordStep();
      break;
    case LoginStep::login:
      body = buildLoginStepBody();
      break;
  }
  content_ = body;
  root_->addWidget(body);
  body->show();
  // The lookup covers only the new body. A field present before and after keeps the focus; if the
  // name is gone, as when the step changes, focus goes to the body's entry point, provided the
  // keyboard was here.
  QWidget* again = focusedName.isEmpty() ? nullptr : body->findChild<QWidget*>(focusedName);
  if (again != nullptr) {
    again->setFocus(Qt::OtherFocusReason);
  } else if (keyboardHere) {
    // A new step (the code cells after "Send Code", the form again after Back).
    kit::focusEntry(body);
  }
}

// Until the MFA and recovery screens exist: a back control that cancels the step the
// way those screens' cancel callbacks do.
QWidget* CommonLoginWidget::buildStepPlaceholder(const QString& semanticIdentifier) {
  auto* page = new QWidget;
  appui::setSemanticsIdentifier(page, semanticIdentifier);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 24, 24, 24);
  tolm::MButtonSetProps props;
  props.variant = tolm::mbutton_set::getTolmVariant("secondary-outline");
  // The button's identifier extends the page's, so a page called "x" has the button "x.back".
  props.data = {buttonItem(semanticIdentifier.toStdString() + ".back", i18n::tr("back"))};
  props.onItemTap = [this](int) { handleContainerBack(); };
  layout->addWidget(new tolm::MButtonSet(props));
  layout->addStretch(1);
  return page;
}

bool CommonLoginWidget::isBusy() const {
  const CommonLoginController* c = controller();
  // Sending a code and signing in with a passkey count as busy too, not just the login itself.
  // Without a controller the answer is false.
  return c != nullptr && (c->isLoggingIn.value() || c->isSendingCode.value() || c->isPasskeyLoggingIn.value());
}

// While an action runs the login step takes no input, by pointer or keyboard.
bool CommonLoginWidget::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel: {
      // The application filter also sees events for objects that are not widgets, such as the
      // native window; the cast yields null for those and they pass through.
      auto* widget = qobject_cast<QWidget*>(watched);
      // isBusy is false without a controller, so the test order keeps controller() on the next
      // line from being dereferenced when null. The step test leaves MFA and recovery usable while
      // an action runs.
      if (widget != nullptr && content_ && (widget == content_ || content_->isAncestorOf(widget)) && isBusy() &&
          controller()->step.value() == LoginStep::login) {
        return true;
      }
      break;
    }
    default:
      break;
  }
  return BaseView<CommonLoginController>::eventFilter(watched, event);
}

void CommonLoginWidget::keyPressEvent(QKeyEvent* event) {
  // Escape is consumed only if there was a step to leave. On the plain login form
  // handleContainerBack returns false and the key goes on to the base class.
  if (event->key() == Qt::Key_Escape && handleContainerBack()) {
    event->accept();
    return;
  }
  BaseView<CommonLoginController>::keyPressEvent(event);
}

bool CommonLoginWidget::handleContainerBack() {
  CommonLoginController* c = controller();
  if (c == nullptr) return false;
  switch (c->step.value()) {
    case LoginStep::forgotPassword:
      // The recovery flow decides what back means while its controller exists, since it may have
      // steps of its own. Otherwise recovery is closed directly, which drops the prefill and
      // returns to the login step.
      if (recovery_ != nullptr) {
        recovery_->handleBack();
      } else {
        c->onForgotPasswordClosed();
      }
      return true;
    case LoginStep::mfaSetup:
    case LoginStep::mfaVerify:
      // The MFA content gets the first chance to go back within itself; the whole flow is
      // cancelled only when it reports that it did not handle the request.
      if (!handleLoginMfaStepBack(content_)) c->onMfaCancel();
      return true;
    case LoginStep::login:
      // The code cells belong to the login step and are not a LoginStep of their own, so this flag
      // decides whether there is something to go back from.
      if (showCodeInput_) {
        handleCodeInputBack();
        return true;
      }
      return false;
  }
  return false;
}

// ---- re-initialisation ----------------------------------------------------------------

void CommonLoginWidget::handleLoginInitConfig() {
  CommonLoginController* c = controller();
  if (c == nullptr || disposed_) return;
  if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
  // Both timers stop whichever tab was in use, so a count from before the reset does not run on
  // behind the fresh form.
  phoneCountdown_->stopCountdown();
  emailCountdown_->stopCountdown();
  phoneController_->setText(QString());
  emailController_->setText(QString());
  usernameController_->setText(QString());
  codeInputController_->setText(QString());
  resetVisibleInputState(true);
  const auto tabs = mainTabs();
  std::optional<QString> first;
  // Email wins wherever it stands in the list: phone, email selects email, while phone alone
  // selects phone. An empty list leaves first unset and leads to the username check below.
  if (std::find(tabs.begin(), tabs.end(), QStringLiteral("email")) != tabs.end()) {
    first = QStringLiteral("email");
  } else if (!tabs.empty()) {
    first = tabs.front();
  }
  if (!first) {
    // With no main tab, username and password is the remaining choice. If that is not enabled
    // either, the mode and tab keep their previous values.
    if (Config::newLoginMethodResp().get("usernameAndPassword").value_or(false)) {
      loginMode_ = LoginMode::accountPwd;
      showCodeInput_ = false;
      c->tabIndex.set(controllerTabIndexFor(QStringLiteral("username")));
      c->isCodeLogin.set(false);
      c->updateRightPanelText();
    }
  } else {
    loginMode_ = LoginMode::main;
    showCodeInput_ = false;
    // The view and the controller number their tabs separately, so the name is translated once for
    // each; an index from one must not be handed to the other.
    mainTabIndex_ = mainTabIndexFor(*first);
    c->tabIndex.set(controllerTabIndexFor(*first));
    // The controller must hold the timer of the chosen channel, because each timer's listener
    // records its own account key when a count starts.
    c->countdown = *first == QLatin1String("phone") ? phoneCountdown_.get() : emailCountdown_.get();
    c->isCodeLogin.set(defaultIsCodeLoginForTab(*first));
    c->updateRightPanelText();
  }
  scheduleRebuild();
}

// ---- privacy dialog -------------------------------------------------------------------

kit::Task<void> CommonLoginWidget::showPrivacyDialog(std::function<kit::Task<void>()> onAgree) {
  std::weak_ptr<bool> alive = alive_;
  const bool chinese = i18n::languageHost().isChinese();
  QString agreement = i18n::tr("serviceAgreement").trimmed();
  // Chinese text puts the agreement's title in book-title marks, so 协议 becomes 《协议》.
  if (chinese) agreement = QStringLiteral("《") + agreement + QStringLiteral("》");
  const QString policy = i18n::tr("privacyPolicy").trimmed();
  const QString agreementUrl = CommonAgreementCheckbox::userAgreementUrl().toString();
  const QString policyUrl = CommonAgreementCheckbox::privacyPolicyUrl().toString();
  auto builder = [=](QWidget*) -> QWidget* {
    auto* body = new QLabel;
    body->setWordWrap(true);
    body->setTextFormat(Qt::RichText);
    body->setStyleSheet(QStringLiteral("font-size:14px;color:#4B5563;"));
    body->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With external links on, QLabel would open them itself and not emit linkActivated, and
    // openWebPage would not be called.
    body->setOpenExternalLinks(false);
    auto link = [](const QString& url, const QString& text) {
      // The two-argument arg fills both places in one pass. Chained calls would go wrong on a URL
      // containing %2F, whose %2 would be taken for the second place. Escaping keeps & and quotes
      // from breaking the HTML.
      return QStringLiteral("<a href=\"%1\" style=\"color:#2F6BFF;text-decoration:none\">%2</a>")
          .arg(url.toHtmlEscaped(), text.toHtmlEscaped());
    };
    body->setText(i18n::tr("readFirst").toHtmlEscaped() + " " + link(agreementUrl, agreement) + " " +
                  i18n::tr("and").trimmed().toHtmlEscaped() + " " + link(policyUrl, policy) + " " +
                  i18n::tr("agreeLogin").toHtmlEscaped());
    QObject::connect(body, &QLabel::linkActivated, body, [](const QString& url) { openWebPage(QUrl(url)); });
    appui::setSemanticsIdentifier(body, QStringLiteral("login.privacy.body"));
    // Tab reaches the two links: the keyboard user sees where it is.
    new tolm::FocusRing(body, body, 4);
    tolm::MButtonSetProps buttons;
    buttons.variant = tolm::mbutton_set::getTolmVariant("pair-fill");
    buttons.data = {buttonItem("login.privacy.refuse", i18n::tr("refuse")),
                    buttonItem("login.privacy.agree", i18n::tr("agree"))};
    auto* footer = new QWidget;
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    tolm::MButtonSet* set = nullptr;
    // The index follows the order of buttons.data: 0 is refuse and closes with false, 1 is agree
    // and closes with true. Reordering the buttons means changing this test and the focus entry
    // below.
    buttons.onItemTap = [footer](int index) { appui::closeEnclosingDialog(footer, index == 1); };
    set = new tolm::MButtonSet(buttons);
    footerLayout->addWidget(set);
    // The dialog opens on "Agree": Enter answers the question the user's action asked.
    if (set->items().size() == 2) kit::setFocusEntry(footer, set->items()[1]);
    tolm::MModalProps modal;
    modal.variant = tolm::mmodal::getTolmVariant("large-modal");
    modal.title = i18n::tr("agreeProviceTitle").toStdString();
    modal.bodyIsText = false;
    modal.bodyWidget = body;
    modal.footerWidget = footer;
    modal.width = appui::DialogWidthUtil::resolveStandardDialogWidth();
    auto* card = new tolm::MModal(modal);
    return card;
  };
  appui::ShowModalOptions options;
  options.barrierDismissible = true;
  options.semanticIdentifier = QStringLiteral("login.privacy.dialog");
  const QVariant result = co_await appui::showMModal(builder, this, options);
  // The view can be destroyed while the dialog is open, so this check precedes the first use of a
  // member after the wait.
  if (alive.expired()) co_return;
  if (!appui::isExactlyTrue(result)) {
    // Every way out but "agree" drops the waiting action.
    if (controller()) controller()->clearDeferredAction();
    co_return;
  }
  // Acceptance is stored before the waiting work resumes, so that work already finds it recorded.
  AppVersionStorage::setPrivacyPolicyAccepted();
  // A caller's continuation replaces the deferred action: after onAgree the controller's
  // onPrivacyDialogAgreed is not called.
  if (onAgree) {
    co_await onAgree();
    co_return;
  }
  if (controller()) runAction(controller()->onPrivacyDialogAgreed());
}

// ---- manager switch before sign-in ------------------------------------------------------

kit::Task<void> CommonLoginWidget::handleSwitchManagerBeforeLogin() {
  if (controller() == nullptr) co_return;
  if (controller()->agreed.value()) {
    co_await doSwitchManagerTask();
    co_return;
  }
  // The closure is passed by value and lives in the dialog coroutine's frame for the whole wait.
  // Its raw this is used only after that coroutine has found the view alive.
  co_await showPrivacyDialog([this]() -> kit::Task<void> { co_await doSwitchManagerTask(); });
}

kit::Task<void> CommonLoginWidget::doSwitchManagerTask() {
  std::weak_ptr<bool> alive = alive_;
  // This also runs straight after the dialog, where the stored acceptance has not ticked the
  // controller's agreed flag, so it is set here for both paths.
  controller()->toggleAgree(true);
  kit::Navigator* navigator = appui::navigatorOf(this);
  if (navigator == nullptr) navigator = appui::rootNavigator();
  // Looks at the current page and the one beneath it. If sign-in was opened on top of
  // /config_manager, previousRoute matches and the page is not pushed a second time.
  const bool configOpen = navigator != nullptr && (navigator->currentRoute() == QLatin1String("/config_manager") ||
                                                   navigator->previousRoute() == QLatin1String("/config_manager"));
  if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
  phoneController_->setText(QString());
  usernameController_->setText(QString());
  emailController_->setText(QString());
  errorManager_->clearError("account");
  auto controllerKeep = kit::Locator::instance().find<CommonLoginController>(controllerTag());
  // The client is shut down before the stored logins are removed, and each step is awaited so the
  // order holds.
  if (auto client = kit::Locator::instance().find<orbelan::net::GrpcClient>()) co_await client->shutdown();
  co_await UserLoginStorage::removeAll();
  co_await UserLoginStorage::clearLastLoginSnapshot();
  // Tested after the storage calls, so the stored logins and last-login snapshot are cleared even
  // if the view has gone; only the navigation depends on it.
  if (alive.expired()) co_return;
  if (!configOpen && controller()) {
    controller()->emitUiAction(UiActionType::commonNavigate, QStringLiteral("/config_manager"));
  }
}

void CommonLoginWidget::doSwitchManager() { auto running = doSwitchManagerTask(); }

// ---- results ----------------------------------------------------------------------------

void CommonLoginWidget::runAction(kit::Task<NewLoginActionResult> action) {
  std::weak_ptr<bool> alive = alive_;
  // The lambda captures nothing and takes its state as parameters, which are kept in the coroutine
  // frame. Captures would live in the local lambda object, which is gone once runAction returns
  // while the task may still be suspended.
  auto run = [](kit::Task<NewLoginActionResult> task, std::weak_ptr<bool> alive,
                CommonLoginWidget* self) -> kit::Task<void> {
    const NewLoginActionResult result = co_await task;
    if (!alive.expired()) self->applyActionResult(result);
  };
  auto started = run(std::move(action), alive, this);
}

void CommonLoginWidget::applyActionResult(const NewLoginActionResult& result) {
  // A missing or blank message shows nothing, so a result of "  " is silent. The trim serves the
  // test alone; the toast gets the text unchanged.
  if (result.message && !result.message->trimmed().isEmpty()) showTopErrorToast(*result.message);
}

void CommonLoginWidget::showTopErrorToast(const QString& text) {
  appui::showFeedbackErrorToast(text, QStringLiteral("login.error.toast"));
}

}  // namespace app
