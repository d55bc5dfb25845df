/*
 * Builds the MFA enrolment screen and keeps it in step with CommonMfaSetupController.
 * CommonMfaSetupWidget listens to the controller's step and swaps its page between
 * MfaSetupMainView, where a method is chosen and a code requested, and MfaSetupCodeView, where
 * that code is typed. User input goes to the controller through confirm(), sendBindCode(),
 * resendCode() and changeTab(); results come back through observables and the errorManager fields.
 * The main view mostly rebuilds its page on a change, while the code view updates its widgets in
 * place. Rebuilds are posted to the loop and guarded by alive_, so one left in the queue does
 * nothing after the view is gone.
 */
#include "app/shared/modules/mfa_setup/common_mfa_setup_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/component_kit/components/mcode_input/mcode_input.h"
#include "app/component_kit/components/minput/caret_line_edit.h"
#include "app/component_kit/components/minput/minput.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mtabs/mtabs.h"
#include "app/component_kit/components/mspinner/mspinner_variants.h"
#include "app/kit/loop.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/utils/privacy_utils.h"
#include "app/shared/common/widgets/back_button/common_back_button.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/common/widgets/code_input/resend_code_text_button.h"
#include "app/shared/common/widgets/country_code_picker/dropdown_country_code_picker.h"
#include "app/shared/modules/mfa_forced/forced_mfa_logout_button.h"
#include "app/shared/modules/mfa_verify/mfa_widget_parts.h"

namespace app {

namespace pb = manager::v25::client;
using mfaui::TextRole;

namespace {

// Keys into the controller's errorManager. Listening, reading and clearing must use the same key,
// and kCodeField serves both the TOTP passcode and the bind code.
const QString kAccountField = QStringLiteral("account");
const QString kCodeField = QStringLiteral("code");

// An unlisted method gives an empty label, so its tab would still take a place and keep the tab
// indexes in line with c_.factors.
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

// Runs parallel to tabLabel(): build() pushes one entry per tab, and nullopt holds the place of a
// method without an identifier.
std::optional<QString> tabIdentifier(pb::Auth::MfaMethod method) {
  switch (method) {
    case pb::Auth::MFA_METHOD_TOTP:
      return QStringLiteral("mfa.setup.tab.totp");
    case pb::Auth::MFA_METHOD_SMS:
      return QStringLiteral("mfa.setup.tab.sms");
    case pb::Auth::MFA_METHOD_EMAIL:
      return QStringLiteral("mfa.setup.tab.email");
    default:
      return std::nullopt;
  }
}

// Centres a spinner in a square of fixed size, so the box can stand in for the content it waits
// for without moving the layout: 120 for the QR label, 48 for the country picker. The box has no
// parent yet; the caller must put it in a layout or in props.
QWidget* spinnerBox(int edge, double spinner) {
  auto* box = new QWidget;
  box->setFixedSize(edge, edge);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  tolm::MSpinnerProps props;
  props.variant = tolm::mspinner::getTolmVariant("default-spinner");
  props.size = spinner;
  layout->addWidget(new tolm::MSpinner(props), 0, Qt::AlignCenter);
  return box;
}

}  // namespace

// ---- main step -------------------------------------------------------------------------

MfaSetupMainView::MfaSetupMainView(CommonMfaSetupController& controller, CommonMfaSetupConfig config, QWidget* parent)
    : QWidget(parent),
      c_(controller),
      config_(config),
      account_(std::make_unique<tolm::TextController>()),
      totp_(std::make_unique<tolm::TextController>()) {
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(0, 0, 0, 0);
  root_->setSpacing(0);
  std::weak_ptr<bool> alive = alive_;
  // The change can start in the tab strip's own onChanged callback, and build() discards that
  // strip, so the rebuild waits for the loop. The weak pointer covers a view destroyed in the
  // meantime.
  subscriptions_.push_back(c_.selectedTab.listen([this, alive](const int&) {
    kit::post(
        [this, alive] {
          if (!alive.expired()) build();
        },
        this);
  }));
  subscriptions_.push_back(c_.qrImage.listen([this](const QByteArray&) { applyQr(); }));
  subscriptions_.push_back(c_.errorManager.getError(kAccountField).listen([this](const QString&) { applyAccountError(); }));
  subscriptions_.push_back(c_.errorManager.getError(kCodeField).listen([this](const QString& t) { applyCodeError(t); }));
  // currentIsPhone() is asked when the posted task runs, not when it is queued, so a switch to
  // another tab in between cancels the rebuild. The country list appears on the phone tab alone.
  subscriptions_.push_back(c_.countryCodesLoading.listen([this, alive](const bool&) {
    kit::post(
        [this, alive] {
          if (!alive.expired() && c_.currentIsPhone()) build();
        },
        this);
  }));
  build();
}

MfaSetupMainView::~MfaSetupMainView() {
  // Expire the guard and drop the listeners first, so that nothing calls back into the view while
  // its widgets are being deleted.
  alive_.reset();
  subscriptions_.clear();
  // The inputs go before the text controllers they hold.
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// Throws the page away and makes a new one for the current factor. Typed text survives because it
// lives in account_ and totp_, which outlast the inputs; focus is carried over by object name.
void MfaSetupMainView::build() {
  QWidget* focused = QApplication::focusWidget();
  // Read before the old page is hidden, since hiding a focused widget takes its focus away. The
  // name stays empty when focus is outside this view, so a rebuild does not pull focus in from
  // elsewhere.
  const QString focusedName = focused != nullptr && isAncestorOf(focused) ? focused->objectName() : QString();
  if (content_) {
    // deleteLater() leaves the old page in existence until the event loop runs, so it is hidden
    // and taken out of the layout now; otherwise both pages could show together.
    content_->hide();
    root_->removeWidget(content_);
    content_->deleteLater();
  }
  // These point into the discarded page. buildTotp() or buildAccount() sets its own again, and the
  // apply methods read null as "not on this tab".
  qr_ = nullptr;
  qrSpinner_ = nullptr;
  accountInput_ = nullptr;
  codeInput_ = nullptr;
  codeError_ = nullptr;
  content_ = new QWidget;
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(mfaui::text(i18n::tr(QStringLiteral("MFABind")), TextRole::sectionTitle));
  const QString desc = i18n::tr(QStringLiteral("MFABindDesc"));
  if (!desc.isEmpty()) {
    layout->addWidget(mfaui::gap(4));
    layout->addWidget(mfaui::text(desc, TextRole::caption));
  }
  layout->addWidget(mfaui::gap(14));
  // With a single factor there is nothing to choose, so the tab strip is left out.
  if (c_.factors.size() >= 2) {
    tolm::MTabsProps tabs;
    for (auto method : c_.factors) {
      tabs.tabs << tabLabel(method);
      tabs.tabSemanticIdentifiers.push_back(tabIdentifier(method));
    }
    tabs.selectedIndex = c_.selectedTab.value();
    // Both inputs and the local error are emptied before changeTab(), so a phone number does not
    // turn up in the e-mail field, which shares account_.
    tabs.onChanged = [this](int index) {
      account_->setText(QString());
      totp_->setText(QString());
      localError_.reset();
      c_.changeTab(index);
    };
    layout->addWidget(new tolm::MTabs(tabs), 0, Qt::AlignLeft);
    layout->addWidget(mfaui::gap(14));
  }
  // No factor gives a plain message. Anything other than TOTP takes the account form, which tells
  // phone from e-mail itself.
  const auto factor = c_.currentFactor();
  if (!factor) {
    auto* empty = mfaui::text(i18n::tr(QStringLiteral("mfaNoAvailableMethod")), TextRole::body);
    appui::setSemanticsIdentifier(empty, QStringLiteral("mfa.setup.empty"));
    layout->addWidget(empty);
  } else if (*factor == pb::Auth::MFA_METHOD_TOTP) {
    layout->addWidget(buildTotp());
  } else {
    layout->addWidget(buildAccount());
  }
  layout->addStretch(1);
  root_->addWidget(content_);
  content_->show();
  // Focus returns if the new page has a widget of the same name. The phone and e-mail inputs share
  // one name, while moving between TOTP and an account tab finds no match and leaves focus alone.
  if (!focusedName.isEmpty()) {
    if (auto* again = content_->findChild<QWidget*>(focusedName)) again->setFocus(Qt::OtherFocusReason);
  }
}

QWidget* MfaSetupMainView::buildTotp() {
  auto* area = new QWidget;
  auto* layout = new QVBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(mfaui::text(i18n::tr(QStringLiteral("scanQrCode")), TextRole::body));
  layout->addWidget(mfaui::gap(16));
  qr_ = new QLabel;
  qr_->setFixedSize(120, 120);
  // A child widget does not paint its Window colour unless auto-fill is on. Together with the
  // palette below, this puts white behind the QR code whatever the theme.
  qr_->setAutoFillBackground(true);
  QPalette palette = qr_->palette();
  palette.setColor(QPalette::Window, Qt::white);
  qr_->setPalette(palette);
  // The pixmap is stretched to the fixed 120 by 120 label, whatever size the image arrives in.
  qr_->setScaledContents(true);
  appui::setSemanticsIdentifier(qr_, QStringLiteral("mfa.setup.totp.qr"));
  qrSpinner_ = spinnerBox(120, 24);
  layout->addWidget(qr_, 0, Qt::AlignHCenter);
  layout->addWidget(qrSpinner_, 0, Qt::AlignHCenter);
  // Must follow the creation of both widgets, because applyQr() returns early if either is null.
  // It also picks up an image that arrived before this build.
  applyQr();
  layout->addWidget(mfaui::gap(16));
  tolm::MCodeInputProps props;
  props.maxLength = 6;
  props.cellSize = 48;
  props.hasError = !c_.errorManager.textOf(kCodeField).isEmpty();
  props.controller = totp_.get();
  props.onChanged = [this](const QString&) {
    if (!c_.errorManager.textOf(kCodeField).isEmpty()) c_.errorManager.clearError(kCodeField);
  };
  // The page has no submit button: completing the input is what starts confirm().
  props.onCompleted = [this](const QString& code) { auto started = c_.confirm(code); };
  props.label = i18n::tr(QStringLiteral("code"));
  codeInput_ = new tolm::MCodeInput(props);
  codeInput_->setObjectName(QStringLiteral("mfa.setup.totp.code.input"));
  // build() restores focus by the name of the focused widget, so the inner line edit needs a name
  // of its own besides that of the input around it.
  if (QLineEdit* field = codeInput_->field()) field->setObjectName(QStringLiteral("mfa.setup.totp.code.field"));
  layout->addWidget(codeInput_, 0, Qt::AlignHCenter);
  // The text is read from errorManager at build time, so an error that was set before a rebuild is
  // shown again at once.
  codeError_ = mfaui::text(c_.errorManager.textOf(kCodeField), TextRole::error);
  codeError_->setVisible(!codeError_->text().isEmpty());
  layout->addWidget(codeError_);
  if (config_.forced) {
    layout->addWidget(mfaui::gap(30));
    layout->addWidget(new ForcedMfaLogoutButton(44));
  }
  return area;
}

QWidget* MfaSetupMainView::buildAccount() {
  const bool phone = c_.currentIsPhone();
  auto* area = new QWidget;
  auto* layout = new QVBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(mfaui::gap(14));
  tolm::MInputProps props;
  props.height = 44;
  props.errorMaxLines = 3;
  props.errorSemanticIdentifier = QStringLiteral("mfa.setup.account.error");
  // The text stored here is also what applyAccountError() later compares with, to find out whether
  // the page is out of date.
  props.errorText = accountErrorText();
  props.hasError = !props.errorText.isEmpty();
  props.controller = account_.get();
  props.onChanged = [this](const QString&) {
    // Must be worked out before the two clears below, which would make it false. localError_ is a
    // plain member without listeners, so its removal reaches the page through the explicit
    // applyAccountError() call.
    const bool shown = localError_.has_value() || !c_.errorManager.textOf(kAccountField).isEmpty();
    localError_.reset();
    c_.errorManager.clearError(kAccountField);
    if (shown) applyAccountError();
  };
  if (phone) {
    props.hintText = i18n::tr(QStringLiteral("phoneNumber"));
    props.keyboardType = QStringLiteral("phone");
    props.digitsOnly = true;
    props.maxLength = 20;
    // The spinner stands in while there is no list to show. If codes are already present during a
    // reload, the picker stays usable.
    if (c_.countryCodesLoading.value() && c_.countryCodes.value().empty()) {
      props.prefixWidget = spinnerBox(48, 16);
    } else {
      DropdownCountryCodePickerProps picker;
      // An empty list is not passed on, so the picker's props keep their own default.
      if (!c_.countryCodes.value().empty()) picker.countryCodes = c_.countryCodes.value();
      picker.selectedCountry = c_.selectedCountry.value();
      picker.onChanged = [this](const CountryCodeEntity& e) { c_.syncCountryCode(e, false, false); };
      picker.onSelected = [this](const CountryCodeEntity& e) { c_.syncCountryCode(e, true, true); };
      picker.semanticIdentifier = QStringLiteral("mfa.setup.account.countrycode");
      props.prefixWidget = new DropdownCountryCodePicker(picker);
    }
  } else {
    props.hintText = i18n::tr(QStringLiteral("emailAddress"));
    props.keyboardType = QStringLiteral("email");
  }
  accountInput_ = new tolm::MInput(props);
  appui::setSemanticsIdentifier(accountInput_->lineEdit(), QStringLiteral("mfa.setup.account.input"));
  // An error appearing or going away rebuilds the page while the user may be typing; this name
  // lets build() hand focus to the new line edit.
  accountInput_->lineEdit()->setObjectName(QStringLiteral("mfa.setup.account.input"));
  layout->addWidget(accountInput_);
  layout->addWidget(mfaui::gap(30));
  auto* send = new mfaui::CodeSendButton(c_.currentCountdown(), c_.sending, QStringLiteral("mfa.setup.code.get"),
                                         [this] { onSendTapped(); });
  layout->addWidget(config_.forced ? mfaui::pairRow(new ForcedMfaLogoutButton(44), send) : send);
  return area;
}

// The controller's error is cleared first because accountErrorText() prefers it, and an old one
// would hide the new validation result. validateAccount() yields a translation key, or nothing
// when the input passes; only then is the trimmed text sent.
void MfaSetupMainView::onSendTapped() {
  const QString raw = account_->text();
  c_.errorManager.clearError(kAccountField);
  localError_ = c_.validateAccount(raw);
  applyAccountError();
  if (!localError_) auto started = c_.sendBindCode(raw.trimmed());
}

// Shows either the code or the spinner. Empty bytes skip decoding, and bytes that do not decode
// count as no image, so in both cases the spinner stays. On an account tab both pointers are null
// and nothing happens.
void MfaSetupMainView::applyQr() {
  if (!qr_ || !qrSpinner_) return;
  QPixmap pixmap;
  const bool shown = !c_.qrImage.value().isEmpty() && pixmap.loadFromData(c_.qrImage.value());
  if (shown) qr_->setPixmap(pixmap);
  qr_->setVisible(shown);
  qrSpinner_->setVisible(!shown);
}

// An error from errorManager wins over local validation. Its text is used as it stands, while
// localError_ holds a key that is translated here.
QString MfaSetupMainView::accountErrorText() const {
  QString text = c_.errorManager.textOf(kAccountField);
  if (text.isEmpty() && localError_) text = i18n::tr(*localError_);
  return text;
}

// Rebuilds only if the wanted text differs from what the input shows; with both empty it returns
// at once. The rebuild is posted because the call may come from the input's own onChanged, and
// build() discards that input.
void MfaSetupMainView::applyAccountError() {
  if (!accountInput_ || accountInput_->props().errorText == accountErrorText()) return;
  std::weak_ptr<bool> alive = alive_;
  kit::post(
      [this, alive] {
        if (!alive.expired()) build();
      },
      this);
}

// Changes the existing widgets instead of rebuilding, so the code input keeps its state. Copying
// the current props first leaves everything but hasError as it was.
void MfaSetupMainView::applyCodeError(const QString& text) {
  if (codeError_) {
    codeError_->setText(text);
    codeError_->setVisible(!text.isEmpty());
  }
  if (codeInput_) {
    tolm::MCodeInputProps props = codeInput_->props();
    props.hasError = !text.isEmpty();
    codeInput_->setProps(props);
  }
}

// ---- code step -------------------------------------------------------------------------

int MfaSetupCodeView::cellSizeFor(int availableWidth) { return std::min((availableWidth - 5 * 8) / 6, 48); }

// The page is built once here and afterwards changed through setProps(). The target and method
// come from the controller's pending fields, not from the selected tab.
MfaSetupCodeView::MfaSetupCodeView(CommonMfaSetupController& controller, CommonMfaSetupConfig config, QWidget* parent)
    : QWidget(parent), c_(controller), code_(std::make_unique<tolm::TextController>()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(mfaui::text(i18n::tr(QStringLiteral("enterSixCode")), TextRole::pageTitle));
  layout->addWidget(mfaui::gap(6));
  const bool sms = c_.pendingMethod == pb::Auth::MFA_METHOD_SMS;
  layout->addWidget(
      mfaui::text(i18n::tr(sms ? QStringLiteral("codeBeenSentPhone") : QStringLiteral("codeBeenSentEmail")),
                  TextRole::caption));
  // The full number is put together before masking: dial code 1 and target 5550100 give "+1
  // 5550100" as input to hidePhoneNumber().
  const QString target =
      sms ? apputil::PrivacyUtils::hidePhoneNumber(QStringLiteral("+") + c_.pendingDialCode + QStringLiteral(" ") +
                                                   c_.pendingTarget)
          : apputil::PrivacyUtils::hideEmail(c_.pendingTarget);
  auto* shown = mfaui::text(target, TextRole::body);
  QPalette palette = shown->palette();
  palette.setColor(QPalette::WindowText, tolm::TolmColorFg().auxiliary());
  shown->setPalette(palette);
  layout->addWidget(shown);
  layout->addWidget(mfaui::gap(24));
  tolm::MCodeInputProps props;
  props.maxLength = 6;
  // Starting size, which is also the upper limit in cellSizeFor(); resizeEvent() shrinks it on
  // narrow screens. The gap of 8 must match the 5 * 8 that cellSizeFor() subtracts.
  props.cellSize = 48;
  props.cellGap = QStringLiteral("8");
  props.autofocus = true;
  props.autofillHints = {QStringLiteral("oneTimeCode")};
  props.controller = code_.get();
  props.onChanged = [this](const QString&) {
    if (!c_.errorManager.textOf(kCodeField).isEmpty()) c_.errorManager.clearError(kCodeField);
  };
  props.onCompleted = [this](const QString& code) { auto started = c_.confirm(code); };
  props.label = i18n::tr(QStringLiteral("code"));
  codeInput_ = new tolm::MCodeInput(props);
  codeInput_->setObjectName(QStringLiteral("mfa.setup.confirm.code.input"));
  if (QLineEdit* field = codeInput_->field()) field->setObjectName(QStringLiteral("mfa.setup.confirm.code.field"));
  layout->addWidget(codeInput_, 0, Qt::AlignLeft);
  codeError_ = mfaui::text(QString(), TextRole::error);
  codeError_->hide();
  layout->addWidget(codeError_);
  layout->addWidget(mfaui::gap(32));
  // Made with empty props and filled by refreshResend(). It has to exist before the listeners
  // below are added, since they use it without a null check.
  resend_ = new ResendCodeTextButton({});
  resend_->setObjectName(QStringLiteral("mfa.setup.confirm.resend"));
  layout->addWidget(resend_, 0, Qt::AlignLeft);
  if (config.forced) {
    layout->addWidget(mfaui::gap(30));
    layout->addWidget(new ForcedMfaLogoutButton(44));
  }
  layout->addStretch(1);
  CountDownTimerManager& countdown = c_.pendingCountdown();
  subscriptions_.push_back(countdown.isCounting.listen([this](const bool&) { refreshResend(); }));
  subscriptions_.push_back(countdown.remainingSeconds.listen([this](const int&) { refreshResend(); }));
  subscriptions_.push_back(c_.sending.listen([this](const bool&) { refreshResend(); }));
  subscriptions_.push_back(c_.errorManager.getError(kCodeField).listen([this](const QString& t) { applyCodeError(t); }));
  refreshResend();
}

MfaSetupCodeView::~MfaSetupCodeView() {
  // Listeners go first because refreshResend() and applyCodeError() use the child widgets
  // unchecked. The children then go before code_, which the input refers to.
  subscriptions_.clear();
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

void MfaSetupCodeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!codeInput_) return;
  // A width of 320 gives (320 - 40) / 6 = 46; a width of 400 gives 60, capped at 48. A very small
  // width such as 30 would come out negative, so the size is held at 1 or more.
  const int cell = std::max(1, cellSizeFor(event->size().width()));
  tolm::MCodeInputProps props = codeInput_->props();
  // Most resizes leave the cell size unchanged, for instance any width that hits the cap, and then
  // the input need not be touched.
  if (props.cellSize && static_cast<int>(*props.cellSize) == cell) return;
  props.cellSize = cell;
  // The copied props still carry the constructor's autofocus; applying them again on a resize
  // should not ask for focus.
  props.autofocus = false;
  codeInput_->setProps(props);
  // Six cells plus five gaps of 8: a cell of 46 gives 316.
  codeInput_->setFixedSize(6 * cell + 40, codeInput_->sizeHint().height());
}

// Collects the whole button state afresh from the countdown and the sending flag. The three
// listeners share it, so the order in which they fire does not matter.
void MfaSetupCodeView::refreshResend() {
  CountDownTimerManager& countdown = c_.pendingCountdown();
  ResendCodeTextButton::Props p;
  p.counting = countdown.isCounting.value();
  p.seconds = countdown.remainingSeconds.value();
  p.loading = c_.sending.value();
  p.onTap = [this] { auto started = c_.resendCode(); };
  p.text = i18n::tr(QStringLiteral("resendCode"));
  resend_->setProps(std::move(p));
}

void MfaSetupCodeView::applyCodeError(const QString& text) {
  codeError_->setText(text);
  codeError_->setVisible(!text.isEmpty());
  tolm::MCodeInputProps props = codeInput_->props();
  props.hasError = !text.isEmpty();
  props.autofocus = false;
  codeInput_->setProps(props);
}

// ---- screen ----------------------------------------------------------------------------

CommonMfaSetupWidget::CommonMfaSetupWidget(CommonMfaSetupWidgetProps props, QWidget* parent)
    : BaseView<CommonMfaSetupController>(parent), props_(std::move(props)) {
  appui::setSemanticsIdentifier(this, QStringLiteral("mfa.setup.module"));
  // Just the empty frame; buildContent() fills it, as the pages need a controller.
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(0, 0, 0, 0);
  root_->setSpacing(0);
}

CommonMfaSetupWidget::~CommonMfaSetupWidget() {
  alive_.reset();
  subscriptions_.clear();
}

std::shared_ptr<CommonMfaSetupController> CommonMfaSetupWidget::createController() {
  return std::make_shared<CommonMfaSetupController>(props_.flowToken, props_.result, props_.onResult, props_.onCancel);
}

void CommonMfaSetupWidget::runControllerCreated() {
  // Subscribed before the base call, so a step change made during that call is already heard.
  subscriptions_.push_back(controller()->step.listen([this](const MfaSetupStep&) { scheduleRebuild(); }));
  BaseView<CommonMfaSetupController>::runControllerCreated();
}

// Several step changes before the task runs lead to one rebuild, which reads the step that holds
// by then. The rebuild is deferred because the change can come from a widget on the page being
// replaced.
void CommonMfaSetupWidget::scheduleRebuild() {
  if (rebuildQueued_ || !isMounted()) return;
  rebuildQueued_ = true;
  std::weak_ptr<bool> alive = alive_;
  kit::post(
      [this, alive] {
        if (alive.expired()) return;
        // Cleared before rebuild(), so a step change during the rebuild can queue another.
        rebuildQueued_ = false;
        rebuild();
      },
      this);
}

// False means there was no step to return to; the back button then cancels the setup instead.
bool CommonMfaSetupWidget::handleBack() {
  CommonMfaSetupController* c = controller();
  if (c == nullptr || !c->canGoBack()) return false;
  c->goBack();
  return true;
}

void CommonMfaSetupWidget::buildContent() {
  CommonMfaSetupController* c = controller();
  if (c == nullptr) return;
  if (content_) {
    content_->hide();
    root_->removeWidget(content_);
    content_->deleteLater();
  }
  // Both are reset because they point into the old page. The branch below sets one of them, so
  // mainView() or codeView() is null according to the step.
  main_ = nullptr;
  code_ = nullptr;
  const bool codeStep = c->step.value() == MfaSetupStep::code;
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // A forced setup offers no back button on the main step, where it would cancel. The code step
  // has one either way, as there is a step to go back to.
  if (!props_.config.forced || codeStep) {
    if (!props_.config.forced) layout->addWidget(mfaui::gap(24));
    auto* back = new CommonBackButton(
        [this] {
          if (!handleBack()) controller()->cancel();
        },
        i18n::tr(QStringLiteral("back")));
    back->setObjectName(QStringLiteral("mfa.setup.back"));
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addWidget(mfaui::gap(24));
  }
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // The holder follows the viewport's width, so the column narrows with the window and the code
  // view gets the resize events that shrink its cells.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* holder = new QWidget;
  auto* holderLayout = new QHBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  QWidget* column = nullptr;
  if (codeStep) {
    code_ = new MfaSetupCodeView(*c, props_.config);
    column = code_;
  } else {
    main_ = new MfaSetupMainView(*c, props_.config);
    column = main_;
  }
  // QWIDGETSIZE_MAX is Qt's default maximum and means no limit.
  if (props_.config.maxWidth < QWIDGETSIZE_MAX) column->setMaximumWidth(props_.config.maxWidth);
  // As wide as allowed, centred in whatever is left.
  holderLayout->addStretch(1);
  // The stretch of 1000 against 1 on either side gives the column nearly the full width until its
  // maximum is reached. With a limit of 400 in a viewport of 1000, about 300 is left on each side.
  holderLayout->addWidget(column, 1000);
  holderLayout->addStretch(1);
  scroll->setWidget(holder);
  layout->addWidget(scroll, 1);
  content_ = page;
  root_->addWidget(page);
  page->show();
}

}  // namespace app
