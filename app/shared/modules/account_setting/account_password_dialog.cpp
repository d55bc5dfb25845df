/*
 * Runs the dialog that sets a first password, changes an existing one or recovers a forgotten one.
 * A step value decides what is shown, and each change of step or state is followed by a rebuild
 * that replaces the whole content, while the typed text lives on in text controllers outside it. A
 * change first verifies the old password in a server flow, whose token then authorises the new
 * one; a first password goes to the user service directly. Requests are coroutines that may
 * outlast the dialog, so each checks after its wait that the dialog still exists and is open.
 */
#include "app/shared/modules/account_setting/account_password_dialog.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/component_kit/components/mbutton_set/mbutton_set_data.h"
#include "app/component_kit/components/minput/caret_line_edit.h"
#include "app/component_kit/components/minput/minput.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/kit/locator.h"
#include "app/kit/loop.h"
#include "app/shared/common/errors/auth_error_message.h"
#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/utils/get_reg_exp.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/shared/common/widgets/code_input/validator_wrapper.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/account_setting/password_input_filter.h"
#include "app/shared/modules/account_setting/password_login_session.h"
#include "app/shared/modules/forgot_password/common_forgot_password_widget.h"
#include "app/shared/net/errors/call_context.h"
#include "app/shared/net/login/login_service.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/shared/net/user_service/user_service.h"

namespace app {

namespace {

namespace theme = tolm::tolm_semantic_theme;
using Step = AccountPasswordDialogStep;

constexpr char kErrorToast[] = "account.error.toast";
constexpr char kSuccessToast[] = "account.success.toast";

neterrors::CallContext accountContext() { return neterrors::CallContext{}.withAccountErrorToastId(); }

// Takes finished text, since an error may be a manager's own message; successToast takes a
// translation key instead.
void errorToast(const QString& text) { appui::showFeedbackErrorToast(text, QString::fromLatin1(kErrorToast)); }
void successToast(const QString& key) {
  appui::showFeedbackNormalToast(i18n::tr(key), QString::fromLatin1(kSuccessToast));
}

// Plain text format keeps markup in a manager's message from being interpreted. The label has no
// parent yet; the layout it is added to gives it one.
QLabel* label(const QString& text, int pixelSize, int weight, const QColor& color) {
  auto* out = new QLabel(text);
  out->setTextFormat(Qt::PlainText);
  out->setWordWrap(true);
  QFont font = out->font();
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  out->setFont(font);
  QPalette palette = out->palette();
  palette.setColor(QPalette::WindowText, color);
  out->setPalette(palette);
  return out;
}

// The dialog's white card with rounded corners.
class PasswordCard final : public QWidget {
 public:
  using QWidget::QWidget;

  // The standard width; a narrower window gets a narrower card.
  QSize sizeHint() const override {
    const int width = appui::DialogWidthUtil::kStandardWidth;
    // Wrapped labels get taller as the card gets narrower, so the height is asked for at the real
    // width where the layout supports it. The card must have its layout before its size is asked
    // for.
    const int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height();
    return {width, height};
  }

 protected:
  // The corners stay unpainted, so the drop shadow follows the rounded outline.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
  }
};

}  // namespace

// Finishes when the dialog has closed. A click outside does not close it, so typed passwords are
// not lost by accident.
kit::Task<void> AccountPasswordDialog::show(QWidget* context) {
  auto route = appui::showMModal([](QWidget*) -> QWidget* { return new AccountPasswordDialog; }, context,
                                 {.barrierDismissible = false,
                                  .semanticIdentifier = QStringLiteral("account.password.dialog")});
  co_await route;
}

AccountPasswordDialog::AccountPasswordDialog(QWidget* parent)
    : QWidget(parent),
      oldField_(std::make_unique<tolm::TextController>()),
      newField_(std::make_unique<tolm::TextController>()),
      confirmField_(std::make_unique<tolm::TextController>()) {
  auto& locator = kit::Locator::instance();
  userModel_ = locator.find<UserModel>();
  loginService_ = locator.find<LoginService>();
  userService_ = locator.find<UserService>();
  // Without a password there is nothing to verify, so the dialog starts directly at the new
  // password.
  step_ = hasPassword() ? Step::oldPassword : Step::setNewPassword;
  // The controllers outlive each rebuild, so listening once here is enough; the inputs are made
  // anew every time.
  for (tolm::TextController* field : {oldField_.get(), newField_.get(), confirmField_.get()}) {
    field->addListener([this] { onInputChanged(); });
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new PasswordCard;
  appui::setSemanticsIdentifier(card, QStringLiteral("account.password.form"));
  card->setMaximumWidth(appui::DialogWidthUtil::resolveStandardDialogWidth(this));
  card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* shadow = new QGraphicsDropShadowEffect(card);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 4);
  shadow->setColor(QColor(0, 0, 0, 30));
  card->setGraphicsEffect(shadow);
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(24, 20, 24, 20);
  body_ = new appui::PartSlot(card);
  cardLayout->addWidget(body_);
  outer->addWidget(card);
  rebuild();
}

// Left to the base class, the children would be deleted only after the members, when the
// controllers are already gone.
AccountPasswordDialog::~AccountPasswordDialog() {
  *alive_ = false;
  // The inputs go before the text controllers they listen to.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

// A missing user model counts as no password.
bool AccountPasswordDialog::hasPassword() const { return userModel_ && userModel_->hasPassword.value(); }

QString AccountPasswordDialog::title() const {
  if (step_ == Step::setNewPassword) return i18n::tr(QStringLiteral("setNewPassword"));
  return i18n::tr(hasPassword() ? QStringLiteral("modifyPassword") : QStringLiteral("setPassword"));
}

// Asks only for non-empty fields. Whether the new passwords match and follow the rule is checked
// on submit, so the button does not reveal why an entry would fail.
bool AccountPasswordDialog::confirmEnabled() const {
  switch (step_) {
    case Step::oldPassword:
      return !oldField_->text().isEmpty();
    case Step::setNewPassword:
      return !newField_->text().isEmpty() && !confirmField_->text().isEmpty();
    case Step::recovery:
      return true;
  }
  return false;
}

// Gives the translation key of the first broken rule. The comparison comes before the password
// rule: "abc" and "abd" give confirmPasswordError without the rule being tested. Empty fields give
// no error, so callers have to test for them separately.
std::optional<QString> AccountPasswordDialog::newPasswordError() const {
  const QString& first = newField_->text();
  const QString& second = confirmField_->text();
  if (first.isEmpty() || second.isEmpty()) return std::nullopt;
  if (first != second) return QStringLiteral("confirmPasswordError");
  if (!apputil::GetRegExp::isPassword(first)) return QStringLiteral("passwordError");
  return std::nullopt;
}

// ---- Build

QWidget* AccountPasswordDialog::passwordField(tolm::TextController& field, const QString& hintKey, bool& obscure,
                                              bool filtered, const QString& id, const QString& toggleId,
                                              tolm::MInput** out) {
  tolm::MInputProps props;
  props.variant = resolveInputVariant();
  props.hintText = i18n::tr(hintKey);
  props.keyboardType = QStringLiteral("visiblePassword");
  props.obscureText = obscure;
  props.height = 44;
  props.controller = &field;
  // The current password is sent as typed: a filter would alter one set elsewhere.
  props.inputFormatters = filtered ? tolm::InputFilterList{std::make_shared<PasswordInputFilter>()}
                                   : tolm::InputFilterList{};
  auto* eye = new QPushButton;
  eye->setFlat(true);
  eye->setFixedSize(24, 24);
  eye->setCursor(Qt::PointingHandCursor);
  eye->setIconSize(QSize(14, 14));
  eye->setIcon(QIcon(common_assets::render(common_assets::iconPath(obscure ? "not_display.png" : "display_pwd.png"),
                                           QSize(14, 14), QColor(0, 0, 0, 64))));
  eye->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"
                                    "QPushButton:focus{border:1px solid #2F6BFF;border-radius:4px;}"));
  appui::setSemanticsIdentifier(eye, toggleId);
  eye->setAccessibleName(i18n::tr(QStringLiteral("accessibleShowPassword")));
  // `obscure` refers to one of the dialog's own members, not to a local, so it is still valid when
  // the click comes.
  QObject::connect(eye, &QPushButton::clicked, eye, [this, &obscure] {
    obscure = !obscure;
    // The rebuild replaces the content this button belongs to, so it waits until the click has
    // been handled. The weak pointer expires with the dialog, which turns a late call into
    // nothing.
    kit::post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.lock()) rebuild();
    });
  });
  props.suffixWidget = eye;
  auto* input = new tolm::MInput(props);
  appui::setSemanticsIdentifier(input->lineEdit(), id);
  QObject::connect(input->lineEdit(), &QLineEdit::returnPressed, input, [this] { submit(); });
  *out = input;
  return input;
}

// A running request wins over the disabled state. Cancel stays normal throughout: closing sets
// closed_, and a request still under way then stops after its wait.
QWidget* AccountPasswordDialog::actionRow() {
  std::vector<appui::DialogButton> buttons{
      {QStringLiteral("account.password.cancel"), i18n::tr(QStringLiteral("cancel")), tolm::MButtonStatus::normal},
      {QStringLiteral("account.password.submit"), i18n::tr(QStringLiteral("confirm")),
       submitting_                                 ? tolm::MButtonStatus::loading
       : (!confirmEnabled() || checkingRecovery_) ? tolm::MButtonStatus::disabled
                                                   : tolm::MButtonStatus::normal}};
  return appui::dialogButtonSet("pair-fill", buttons, [this](int index) {
    if (index == 0) {
      closeDialog();
    } else {
      submit();
    }
  });
}

// Builds the content for the current step and state from scratch. Callers set step_, submitting_,
// checkingRecovery_ and errorText_ first, because the new widgets read them only while being made.
void AccountPasswordDialog::rebuild() {
  // Cleared first, so that a text change from here on can queue another rebuild.
  rebuildQueued_ = false;
  QString focusedName;
  // The focused widget is about to be replaced, so its name is remembered to find its successor.
  // Focus outside the content is left alone.
  if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && body_->isAncestorOf(focused)) {
    focusedName = focused->objectName();
  }
  // These point into the old content and must not be used after it is replaced.
  oldInput_ = newInput_ = confirmInput_ = nullptr;
  recovery_ = nullptr;
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  const QColor fg = tolm::TolmTheme::colorFg.defaultValue();
  // The recovery widget stands alone, without the heading and action row of the other steps. Its
  // callbacks hold a weak pointer because they may come after the dialog is gone.
  if (step_ == Step::recovery && recoverySession_) {
    CommonForgotPasswordWidgetProps props;
    std::weak_ptr<bool> alive = alive_;
    props.onDone = [this, alive] {
      if (alive.lock()) finishModifySuccess();
    };
    props.onClose = [this, alive] {
      if (alive.lock()) closeDialog();
    };
    props.config = CommonForgotPasswordConfig::accountDialog(*recoverySession_);
    props.config.maxWidth = 272;
    recovery_ = new CommonForgotPasswordWidget(std::move(props));
    layout->addWidget(recovery_);
    body_->setPart(column);
    return;
  }
  QLabel* heading = label(title(), 24, 500, fg);
  layout->addWidget(heading);
  layout->addSpacing(24);
  if (step_ == Step::oldPassword) {
    layout->addWidget(passwordField(*oldField_, QStringLiteral("oldPassword"), obscureOld_, false,
                                    QStringLiteral("account.password.old.input"),
                                    QStringLiteral("account.password.old.visibility"), &oldInput_));
    layout->addSpacing(8);
    // While the recovery check runs, a plain text takes the link's place, so it cannot be started
    // a second time from here.
    if (checkingRecovery_) {
      QLabel* verifying = label(i18n::tr(QStringLiteral("verifyingAccount")), 12, 400,
                                theme::color("color.semantic.type_fg.disabled", QColor(0xC9, 0xCD, 0xD4)));
      verifying->setAlignment(Qt::AlignRight);
      layout->addWidget(verifying);
    } else {
      QWidget* link = appui::dialogButtonSet(
          "text-muted",
          {{QStringLiteral("account.recovery.entry"), i18n::tr(QStringLiteral("forgetPassword")),
            tolm::MButtonStatus::normal}},
          [this](int) { auto started = goRecovery(); });
      auto* row = new QWidget;
      auto* rowLayout = new QHBoxLayout(row);
      rowLayout->setContentsMargins(0, 0, 0, 0);
      rowLayout->addStretch(1);
      rowLayout->addWidget(link);
      layout->addWidget(row);
    }
  } else {
    layout->addWidget(passwordField(*newField_, QStringLiteral("newPassword"), obscureNew_, true,
                                    QStringLiteral("account.password.new.input"),
                                    QStringLiteral("account.password.new.visibility"), &newInput_));
    layout->addSpacing(16);
    layout->addWidget(passwordField(*confirmField_, QStringLiteral("enterNewPasswordAgain"), obscureConfirm_, true,
                                    QStringLiteral("account.password.confirm.input"),
                                    QStringLiteral("account.password.confirm.visibility"), &confirmInput_));
    if (!errorText_.isEmpty()) {
      layout->addSpacing(6);
      // A key shows its text; a manager's message shows unchanged.
      QLabel* error = label(i18n::tr(errorText_), static_cast<int>(theme::dimension("font_size.semantic.type.caption", 12)),
                            400, theme::color("color.semantic.type_fg.danger", QColor(0xF5, 0x3F, 0x3F)));
      appui::setSemanticsIdentifier(error, QStringLiteral("account.password.new.error"));
      layout->addWidget(error);
    }
  }
  layout->addSpacing(24);
  layout->addWidget(actionRow());
  body_->setPart(column);
  // When the step has changed, the new content has no widget of that name and the focus is not
  // restored.
  if (!focusedName.isEmpty()) {
    if (QWidget* again = column->findChild<QWidget*>(focusedName)) again->setFocus(Qt::OtherFocusReason);
  }
}

// Compares the texts with the last ones seen, so a notification without a text change neither
// clears the error nor causes a rebuild.
void AccountPasswordDialog::onInputChanged() {
  const bool changed = oldField_->text() != lastOld_ || newField_->text() != lastNew_ ||
                       confirmField_->text() != lastConfirm_;
  lastOld_ = oldField_->text();
  lastNew_ = newField_->text();
  lastConfirm_ = confirmField_->text();
  if (!changed) return;
  errorText_.clear();
  // Several changes before the posted call runs share one rebuild, for example when more than one
  // field changes in the same turn.
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  kit::post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) rebuild();
  });
}

// ---- Actions

void AccountPasswordDialog::submit() {
  // Both the button and the Enter key lead here, and Enter works even when the button is disabled,
  // so the steps repeat the checks themselves. The recovery step has its own controls and is not
  // handled.
  if (step_ == Step::oldPassword) {
    auto started = submitOldPassword();
  } else if (step_ == Step::setNewPassword) {
    auto started = submitNewPassword();
  }
}

// Makes two requests in a row: the first opens a password flow for the account and yields its
// token, the second verifies the old password under that token. Every attempt opens a new flow, so
// a failed one leaves nothing to carry over.
kit::Task<void> AccountPasswordDialog::submitOldPassword() {
  if (submitting_ || checkingRecovery_) co_return;
  if (oldField_->text().isEmpty()) {
    errorToast(i18n::tr(QStringLiteral("enterOldPassword")));
    co_return;
  }
  if (!loginService_ || !userModel_) co_return;
  // Set before the first wait, so a second Enter or click returns at the guard above.
  submitting_ = true;
  rebuild();
  std::weak_ptr<bool> alive = alive_;
  auto init = loginService_->passwordFlowInit(userModel_->accountId.toStdString(), {}, accountContext());
  const auto answer = co_await init;
  // The order matters: closed_ is a member and may be read only once the weak pointer shows that
  // the dialog exists. closed_ is needed as well, because a closed dialog may not be destroyed
  // yet.
  if (!alive.lock() || closed_) co_return;
  if (!answer.isSuccess || !answer.data) {
    submitting_ = false;
    rebuild();
    co_return;
  }
  bool hasPasswordMethod = false;
  for (const auto& method : answer.data->methods()) {
    if (method.method() == 1) hasPasswordMethod = true;
  }
  // All three are needed to go on: state 1, a token, and method 1 among those offered. Otherwise
  // the old password could not be verified, so the user gets a general error and may try again.
  if (answer.data->state() != 1 || answer.data->flowtoken().empty() || !hasPasswordMethod) {
    submitting_ = false;
    rebuild();
    errorToast(i18n::tr(QStringLiteral("systemErrorTryAgainLater")));
    co_return;
  }
  // Kept beyond this method, since submitNewPassword completes the same flow with it.
  flowToken_ = QString::fromStdString(answer.data->flowtoken());
  auto verify = loginService_->passwordFlowVerify(answer.data->flowtoken(), std::nullopt,
                                                  oldField_->text().toStdString(), accountContext());
  const auto verified = co_await verify;
  if (!alive.lock() || closed_) co_return;
  submitting_ = false;
  if (verified.isSuccess) {
    step_ = Step::setNewPassword;
    rebuild();
    co_return;
  }
  // The rebuild takes the button out of its loading state. A fatal code then closes the dialog and
  // shows its own toast, so the ordinary message must not follow.
  rebuild();
  if (handleFlowFatal(verified.errorCode)) co_return;
  errorToast(errors::AuthErrorMessage::message(verified.errorCode.value_or(QString()),
                                               errors::AuthErrorAction::oldPassword,
                                               verified.message.value_or(QString())));
}

// Ends in one of two ways: an account with a password completes the flow opened by
// submitOldPassword, one without sends its first password to the user service.
kit::Task<void> AccountPasswordDialog::submitNewPassword() {
  if (submitting_) co_return;
  if (const std::optional<QString> rule = newPasswordError()) {
    errorText_ = *rule;
    rebuild();
    co_return;
  }
  // newPasswordError reports nothing for empty fields, so Enter with a field left blank would
  // otherwise send a request.
  if (newField_->text().isEmpty() || confirmField_->text().isEmpty()) co_return;
  submitting_ = true;
  errorText_.clear();
  rebuild();
  std::weak_ptr<bool> alive = alive_;
  if (hasPassword()) {
    if (!loginService_) co_return;
    auto complete = loginService_->passwordFlowComplete(flowToken_.toStdString(), newField_->text().toStdString(),
                                                        accountContext());
    const auto result = co_await complete;
    if (!alive.lock() || closed_) co_return;
    submitting_ = false;
    if (result.isSuccess) {
      rebuild();
      finishModifySuccess();
      co_return;
    }
    // No rebuild is needed here, because the dialog has just been closed.
    if (handleFlowFatal(result.errorCode)) co_return;
    // The manager's message appears below the fields and not as a toast. One that is missing or
    // only spaces gives way to a general key, so the user always sees some text.
    const QString message = result.message.value_or(QString()).trimmed();
    errorText_ = message.isEmpty() ? QStringLiteral("systemErrorTryAgainLater") : message;
    rebuild();
    co_return;
  }
  if (!userService_) co_return;
  auto set = userService_->setPassword(newField_->text(), accountContext());
  const auto result = co_await set;
  if (!alive.lock() || closed_) co_return;
  submitting_ = false;
  rebuild();
  if (!result.isSuccess) co_return;
  // Updates the shared model at once, so the dialog asks for the old password when it is next
  // opened.
  if (userModel_) userModel_->hasPassword.set(true);
  closeDialog();
  // A first password never signs the user out.
  successToast(QStringLiteral("passwordSetSuccess"));
}

// Asks whether the account can be recovered before leaving the old-password step, so the user who
// has no recovery channel stays there and can still type the password.
kit::Task<void> AccountPasswordDialog::goRecovery() {
  if (submitting_ || checkingRecovery_ || !userModel_) co_return;
  checkingRecovery_ = true;
  rebuild();
  std::weak_ptr<bool> alive = alive_;
  PasswordFlowIdentifier identifier;
  identifier.accountId = userModel_->accountId.toStdString();
  auto request = requestPasswordFlowSession(std::move(identifier), loginService_.get(), accountContext());
  const PasswordFlowInitResult result = co_await request;
  if (!alive.lock() || closed_) co_return;
  checkingRecovery_ = false;
  // Success keeps the session that the recovery step is built from and must store it before the
  // rebuild. The other two results return to the old-password step, with the link back in place.
  switch (result.status) {
    case PasswordFlowInitStatus::success:
      recoverySession_ = result.session;
      step_ = Step::recovery;
      rebuild();
      break;
    case PasswordFlowInitStatus::noRecovery:
      rebuild();
      errorToast(i18n::tr(QStringLiteral("noRecoveryChannel")));
      break;
    case PasswordFlowInitStatus::apiError:
      rebuild();
      break;
  }
}

// True means the flow cannot go on and the dialog is already closed, so the caller must return at
// once. A missing code counts as not fatal, which leaves the message to the caller.
bool AccountPasswordDialog::handleFlowFatal(const std::optional<QString>& code) {
  if (!code || !errors::ErrorCodes::isFlowFatal(*code)) return false;
  closeDialog();
  errorToast(errors::AuthErrorMessage::flowFatalMessage(*code));
  return true;
}

// Shared ending for a changed and a recovered password. Only a session that was signed in by
// password is logged out; other sessions stay signed in and just get the success toast.
void AccountPasswordDialog::finishModifySuccess() {
  // Read first, before the dialog closes and the logout begins to take the session down.
  const bool relogin = isPasswordLoginSession();
  closeDialog();
  if (relogin) {
    successToast(QStringLiteral("passwordModifyRelogin"));
    auto started = BaseLogoutHandler::logout(LogoutReason::modifyPassword, LogoutType::modifyPassword);
  } else {
    successToast(QStringLiteral("passwordModifySuccess"));
  }
}

// May be called more than once, for example by cancel and then by a late callback; only the first
// call closes anything. The flag is set before closing, so a request that resumes meanwhile
// already sees it.
void AccountPasswordDialog::closeDialog() {
  if (closed_) return;
  closed_ = true;
  appui::closeEnclosingDialog(this, QVariant());
}

}  // namespace app
