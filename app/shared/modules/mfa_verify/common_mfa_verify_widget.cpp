/*
 * Builds the verification screen as a disposable widget tree and replaces the whole tree when the
 * selected tab or a "code sent" mark changes. Such changes are folded into one posted rebuild, and
 * the shape of the new page follows from the controller's current factor. The typed code lives in
 * code_, outside the tree, so it survives a rebuild. An error change takes a shorter path: it is
 * written into the existing input and label, which leaves the page in place. The build helpers
 * dereference the controller unchecked, so they may run only once it exists.
 */
#include "app/shared/modules/mfa_verify/common_mfa_verify_widget.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/component_kit/components/mcode_input/mcode_input.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/component_kit/components/mtabs/mtabs.h"
#include "app/kit/loop.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/widgets/back_button/common_back_button.h"
#include "app/shared/modules/mfa_forced/forced_mfa_logout_button.h"
#include "app/shared/modules/mfa_verify/mfa_widget_parts.h"

namespace app {

namespace pb = manager::v25::client;
using mfaui::TextRole;

namespace {

// The one error key this screen listens to, reads and writes. An error stored under another key
// does not reach the line below the input.
const QString kCodeField = QStringLiteral("code");

// An unknown method gets an empty label instead of being dropped, because a tab's index must match
// the factor's index in the controller.
QString tabLabel(pb::Auth::MfaMethod method) {
  switch (method) {
    case pb::Auth::MFA_METHOD_TOTP:
      return i18n::tr(QStringLiteral("mfaVerifyTOTP"));
    case pb::Auth::MFA_METHOD_SMS:
      return i18n::tr(QStringLiteral("phone"));
    case pb::Auth::MFA_METHOD_EMAIL:
      return i18n::tr(QStringLiteral("email"));
    default:
      return {};
  }
}

// With the prefix "mfa.verify", SMS gives "mfa.verify.tab.sms". An unknown method gives nullopt,
// which the caller still appends so that identifiers and labels stay the same length.
std::optional<QString> tabIdentifier(const QString& prefix, pb::Auth::MfaMethod method) {
  switch (method) {
    case pb::Auth::MFA_METHOD_TOTP:
      return prefix + QStringLiteral(".tab.totp");
    case pb::Auth::MFA_METHOD_SMS:
      return prefix + QStringLiteral(".tab.sms");
    case pb::Auth::MFA_METHOD_EMAIL:
      return prefix + QStringLiteral(".tab.email");
    default:
      return std::nullopt;
  }
}

}  // namespace

// Sets up only the empty root layout. The text controller is created here because each later code
// input points to it.
CommonMfaVerifyWidget::CommonMfaVerifyWidget(CommonMfaVerifyWidgetProps props, QWidget* parent)
    : BaseView<CommonMfaVerifyController>(parent),
      props_(std::move(props)),
      code_(std::make_unique<tolm::TextController>()) {
  appui::setSemanticsIdentifier(this, QStringLiteral("mfa.verify.module"));
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(0, 0, 0, 0);
  root_->setSpacing(0);
}

CommonMfaVerifyWidget::~CommonMfaVerifyWidget() {
  // Expires the weak pointer held by a queued rebuild, which then returns before touching this
  // object.
  alive_.reset();
  // The listeners capture this and write to child widgets, so they go before the children are
  // deleted.
  subscriptions_.clear();
  // The code input goes before the text controller it holds, while the controller lives.
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

std::shared_ptr<CommonMfaVerifyController> CommonMfaVerifyWidget::createController() {
  return std::make_shared<CommonMfaVerifyController>(props_.flowToken, props_.result, props_.onResult,
                                                     props_.onCancel);
}

// Subscribes before the base class runs its own step, so changes made during that step are noticed
// too. Tab and "code sent" changes alter the layout and need a rebuild; an error only alters two
// widgets.
void CommonMfaVerifyWidget::runControllerCreated() {
  CommonMfaVerifyController& c = *controller();
  subscriptions_.push_back(c.selectedTab.listen([this](const int&) { scheduleRebuild(); }));
  subscriptions_.push_back(c.codeSent.listen([this](const auto&) { scheduleRebuild(); }));
  subscriptions_.push_back(c.errorManager.getError(kCodeField).listen([this](const QString& t) { applyCodeError(t); }));
  BaseView<CommonMfaVerifyController>::runControllerCreated();
}

// Posting lets the tab or input callback that caused the change return before its widgets are
// replaced. If a tab change and a "code sent" change arrive together, the first sets the flag, the
// second returns early, and one rebuild shows both.
void CommonMfaVerifyWidget::scheduleRebuild() {
  if (rebuildQueued_ || !isMounted()) return;
  rebuildQueued_ = true;
  std::weak_ptr<bool> alive = alive_;
  kit::post(
      [this, alive] {
        if (alive.expired()) return;
        // Cleared before the rebuild, so a change made while building can queue another pass.
        rebuildQueued_ = false;
        rebuild();
      },
      this);
}

void CommonMfaVerifyWidget::buildContent() {
  if (!controller()) return;
  // The focused widget is about to be replaced, so its object name is kept instead of its pointer.
  // Object names are the same in each build.
  QWidget* focused = QApplication::focusWidget();
  const bool focusInside = focused != nullptr && isAncestorOf(focused);
  const QString focusedName = focusInside ? focused->objectName() : QString();
  // The old page leaves the layout at once, but its deletion waits for the event loop in case one
  // of its widgets is still in a callback. The pointers are nulled here so that applyCodeError
  // cannot write to the outgoing page.
  if (content_) {
    content_->hide();
    root_->removeWidget(content_);
    content_->deleteLater();
    content_ = nullptr;
    codeInput_ = nullptr;
    codeError_ = nullptr;
  }
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // A forced verification has no back button; buildColumn offers logout instead.
  if (!props_.config.forced) {
    layout->addWidget(mfaui::gap(24));
    auto* back = new CommonBackButton([this] { controller()->cancel(); }, i18n::tr(QStringLiteral("back")));
    back->setObjectName(QStringLiteral("mfa.verify.back"));
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addWidget(mfaui::gap(24));
  }
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* holder = new QWidget;
  auto* holderLayout = new QHBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  QWidget* column = buildColumn();
  // The default maxWidth is the largest int, which is above Qt's own widget limit. It means "no
  // cap" and is not passed on.
  if (props_.config.maxWidth < QWIDGETSIZE_MAX) column->setMaximumWidth(props_.config.maxWidth);
  // As wide as allowed, centred in whatever is left.
  holderLayout->addStretch(1);
  // The stretch of 1000 outweighs the 1 on either side: in 1002 pixels the column takes about
  // 1000. Once a maxWidth of 400 stops it, the two sides share the other 602.
  holderLayout->addWidget(column, 1000);
  holderLayout->addStretch(1);
  scroll->setWidget(holder);
  layout->addWidget(scroll, 1);
  content_ = page;
  root_->addWidget(page);
  page->show();
  // Focus is restored only if it was inside this widget before, so a rebuild does not pull it back
  // from elsewhere through this step. A widget without a name cannot be found again.
  if (focusInside && !focusedName.isEmpty()) {
    if (auto* again = page->findChild<QWidget*>(focusedName)) again->setFocus(Qt::OtherFocusReason);
  }
}

QWidget* CommonMfaVerifyWidget::buildHeader() {
  CommonMfaVerifyController& c = *controller();
  auto* header = new QWidget;
  auto* layout = new QVBoxLayout(header);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(mfaui::text(i18n::tr(QStringLiteral("MFAverify")), TextRole::sectionTitle));
  const QString desc = i18n::tr(QStringLiteral("MFAverifyDesc"));
  if (!desc.isEmpty()) {
    layout->addWidget(mfaui::gap(4));
    layout->addWidget(mfaui::text(desc, TextRole::caption));
  }
  layout->addWidget(mfaui::gap(14));
  // With one factor or none there is nothing to choose, so no tabs are shown.
  if (c.factors.size() >= 2) {
    tolm::MTabsProps tabs;
    for (const auto& factor : c.factors) {
      tabs.tabs << tabLabel(factor.method);
      tabs.tabSemanticIdentifiers.push_back(tabIdentifier(QStringLiteral("mfa.verify"), factor.method));
    }
    tabs.selectedIndex = c.selectedTab.value();
    // All tabs share one text controller. The text is emptied before the switch, or digits typed
    // for one method would show up under the next.
    tabs.onChanged = [this](int index) {
      code_->setText(QString());
      controller()->changeTab(index);
    };
    layout->addWidget(new tolm::MTabs(tabs), 0, Qt::AlignLeft);
    layout->addWidget(mfaui::gap(14));
  }
  return header;
}

// Used for the methods that send a code. Anything other than SMS gets the email wording, and
// without a factor the text is empty.
QString CommonMfaVerifyWidget::instructionText() const {
  const auto factor = controller()->currentFactor();
  if (!factor) return {};
  const bool sms = factor->method == pb::Auth::MFA_METHOD_SMS;
  // For SMS, country code "1" and masked target "***89" give "+1 ***89". Without a country code,
  // or for email, the masked target stands alone.
  const QString target = sms && !factor->countryCode.isEmpty()
                             ? QStringLiteral("+") + factor->countryCode + QStringLiteral(" ") + factor->maskedTarget
                             : factor->maskedTarget;
  // Before sending, the target replaces "@target" inside the hint; afterwards it is appended to
  // the sentence, so those translations need no placeholder.
  if (!controller()->currentCodeSent()) {
    QString hint = i18n::tr(sms ? QStringLiteral("mfaCodeHintPhone") : QStringLiteral("mfaCodeHintEmail"));
    return hint.replace(QStringLiteral("@target"), target);
  }
  return i18n::tr(sms ? QStringLiteral("codeBeenSentPhone") : QStringLiteral("codeBeenSentEmail")) +
         QStringLiteral(" ") + target;
}

QWidget* CommonMfaVerifyWidget::buildCodeArea(bool totp) {
  auto* area = new QWidget;
  auto* layout = new QVBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* line = mfaui::text(totp ? i18n::tr(QStringLiteral("authenticatorPasscode")) : instructionText(), TextRole::body);
  appui::setSemanticsIdentifier(line, QStringLiteral("mfa.verify.instruction"));
  layout->addWidget(line);
  layout->addWidget(mfaui::gap(16));
  tolm::MCodeInputProps props;
  props.maxLength = 6;
  props.cellSize = 48;
  props.autofocus = true;
  // Only a code that arrives by message can be offered for autofill, so the authenticator tab
  // leaves the hint out.
  if (!totp) props.autofillHints = {QStringLiteral("oneTimeCode")};
  // A rebuild makes a new input and label, so a standing error is read back here instead of
  // waiting for the listener to fire again.
  props.hasError = !controller()->errorManager.textOf(kCodeField).isEmpty();
  props.controller = code_.get();
  props.onChanged = [this](const QString& text) { onCodeChanged(text); };
  // The screen has no verify button: filling the last cell is what submits.
  props.onCompleted = [this](const QString& text) { auto started = controller()->submit(text); };
  props.label = i18n::tr(QStringLiteral("code"));
  codeInput_ = new tolm::MCodeInput(props);
  codeInput_->setObjectName(QStringLiteral("mfa.verify.code.input"));
  // The inner field can hold the focus itself, so it needs its own name for buildContent to find
  // it again.
  if (QLineEdit* field = codeInput_->field()) field->setObjectName(QStringLiteral("mfa.verify.code.field"));
  layout->addWidget(codeInput_, 0, Qt::AlignLeft);
  codeError_ = mfaui::text(controller()->errorManager.textOf(kCodeField), TextRole::error);
  appui::setSemanticsIdentifier(codeError_, QStringLiteral("mfa.verify.code.error"));
  // An empty label is hidden so that it takes no height; applyCodeError shows it when text
  // arrives.
  codeError_->setVisible(!codeError_->text().isEmpty());
  layout->addWidget(mfaui::gap(4));
  layout->addWidget(codeError_);
  return area;
}

// Chooses one of three shapes: a message when no factor is offered, the code area alone for an
// authenticator, or the code area with a send button. When forced, each shape includes the logout
// button, since there is no back button.
QWidget* CommonMfaVerifyWidget::buildColumn() {
  CommonMfaVerifyController& c = *controller();
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildHeader());
  const auto factor = c.currentFactor();
  const bool forced = props_.config.forced;
  if (!factor) {
    layout->addWidget(mfaui::gap(16));
    auto* empty = mfaui::text(i18n::tr(QStringLiteral("mfaNoAvailableMethod")), TextRole::body);
    appui::setSemanticsIdentifier(empty, QStringLiteral("mfa.verify.empty"));
    layout->addWidget(empty);
    if (forced) {
      layout->addWidget(mfaui::gap(30));
      layout->addWidget(new ForcedMfaLogoutButton(44));
    }
  } else if (factor->method == pb::Auth::MFA_METHOD_TOTP) {
    layout->addWidget(buildCodeArea(true));
    if (forced) {
      layout->addWidget(mfaui::gap(30));
      layout->addWidget(new ForcedMfaLogoutButton(44));
    }
  } else {
    layout->addWidget(buildCodeArea(false));
    layout->addWidget(mfaui::gap(30));
    // The button keeps a reference to this method's countdown. Changing tabs rebuilds the column,
    // which binds a new button to the other method's countdown.
    auto* send = new mfaui::CodeSendButton(c.currentCountdown(), c.sending, QStringLiteral("mfa.verify.code.send"),
                                           [this] { auto started = controller()->sendCode(); });
    layout->addWidget(forced ? mfaui::pairRow(new ForcedMfaLogoutButton(44), send) : send);
  }
  layout->addStretch(1);
  return column;
}

// Refuses digits while no code has been sent. Typing "1" on the SMS tab empties the input and
// shows the "send first" error, while an authenticator accepts input at once.
void CommonMfaVerifyWidget::onCodeChanged(const QString& text) {
  if (clearing_ || !controller()) return;
  CommonMfaVerifyController& c = *controller();
  if (!text.isEmpty() && !c.currentIsTotp() && !c.currentCodeSent()) {
    // setText can call back into this method. The flag makes that nested call return, so it is not
    // handled as an edit by the user.
    clearing_ = true;
    code_->setText(QString());
    clearing_ = false;
    c.errorManager.setError(kCodeField, i18n::Languages::bilingual(QStringLiteral("sendCodeBeforeVerify")));
    return;
  }
  // Any accepted edit, deletion included, removes the old error.
  if (!c.errorManager.textOf(kCodeField).isEmpty()) c.errorManager.clearError(kCodeField);
}

// Either pointer is null until a page has been built, in which case the build reads the error
// itself.
void CommonMfaVerifyWidget::applyCodeError(const QString& text) {
  if (codeError_) {
    codeError_->setText(text);
    codeError_->setVisible(!text.isEmpty());
  }
  if (codeInput_) {
    // Starts from the input's current props so that its callbacks and text controller are kept.
    // Autofocus is turned off so that showing an error does not ask for focus again.
    tolm::MCodeInputProps props = codeInput_->props();
    props.hasError = !text.isEmpty();
    props.autofocus = false;
    codeInput_->setProps(props);
  }
}

}  // namespace app
