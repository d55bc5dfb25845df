/*
 * Builds one modal form in three variants, for binding a phone, an email or TOTP, and turns input
 * into calls on a controller. Edits reach recomputeEnable, which sets the Confirm button and
 * queues the error display; confirm validates, shows a covering layer and awaits the bind.
 * Outcomes come back over the controller's action bus, whose handlers show results, close the
 * dialog or open a link. Posted and awaited work can outlast the dialog, so it checks a weak
 * pointer before touching members, and running operations share ownership of the controller.
 */
#include "app/shared/modules/account_setting/common_account_setting_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mcode_input/mcode_input.h"
#include "app/component_kit/components/minput/minput.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mspinner/mspinner_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/kit/loop.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/utils/get_reg_exp.h"
#include "app/shared/common/widgets/code_input/common_account_input.h"
#include "app/shared/common/widgets/code_input/common_code_input.h"
#include "app/shared/common/widgets/code_input/validator_wrapper.h"
#include "app/shared/common/widgets/login_header/url_launcher.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/account_setting/common_get_code_button.h"
#include "app/component_kit/core/accessibility.h"

namespace app {

namespace {

namespace theme = tolm::tolm_semantic_theme;
using Type = CommonAccountSettingDialogType;

constexpr int kContentWidth = 272;

// The plain text format stops Qt from reading markup in a translated string, and word wrap lets
// longer translations grow downwards.
QLabel* plainLabel(const QString& text, int pixelSize, const QColor& color, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

// Returned without a parent; the layout it is added to gives it one, and with that an owner.
QWidget* spinner(const char* variant, int size) {
  tolm::MSpinnerProps props;
  props.variant = tolm::mspinner::getTolmVariant(variant);
  props.size = size;
  return new tolm::MSpinner(props);
}

// The QR code on its white card. A 500 ms press, or Enter or Space while it has the
// keyboard focus, hands the secret to an authenticator application.
class QrCodeView final : public QWidget {
 public:
  QrCodeView(const QByteArray& png, std::function<void()> onLongPress, QWidget* parent = nullptr)
      : QWidget(parent), onLongPress_(std::move(onLongPress)) {
    // Bytes that are not a readable PNG leave the image null, and paintEvent then draws just the
    // white card.
    image_.loadFromData(png, "PNG");
    // 120 for the code plus 8 of white on each side, matching the inset in paintEvent.
    setFixedSize(120 + 16, 120 + 16);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    new tolm::FocusRing(this, this, 12);
    appui::setSemanticsIdentifier(this, QStringLiteral("account.totp.qrcode"));
    // Enter hands the key to an authenticator app, as the long press does.
    tolm::setAccessibleKind(this, tolm::AccessibleKind::button);
    setAccessibleName(i18n::tr(QStringLiteral("qrCodeInstructionShort")));
  }

  bool hasImage() const { return !image_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    const QRect inner = rect().adjusted(8, 8, -8, -8);
    if (!image_.isNull()) {
      // Fits the image into the 120 by 120 inner square without distortion: 240 by 240 becomes 120
      // by 120, and 200 by 100 becomes 120 by 60, centred.
      const QSize fitted = image_.size().scaled(inner.size(), Qt::KeepAspectRatio);
      QRect target(QPoint(0, 0), fitted);
      target.moveCenter(inner.center());
      painter.drawImage(target, image_);
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // Fires while the button is still down. A release before 500 ms cancels it, so a short click
    // does nothing.
    press_ = kit::processClock().after(kit::Duration(500), [this] { longPress(); });
  }
  void mouseReleaseEvent(QMouseEvent*) override { press_.cancel(); }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
      // Key repeats are swallowed, so holding the key down hands the secret over once.
      if (!event->isAutoRepeat()) longPress();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  void longPress() {
    if (onLongPress_) onLongPress_();
  }

  QImage image_;
  std::function<void()> onLongPress_;
  kit::Timer press_;
};

// Runs a controller operation to its end even when the dialog closes meanwhile: the
// operation's continuation still touches the controller.
kit::Task<void> keepAlive(std::shared_ptr<CommonAccountSettingDialogController> controller, kit::Task<void> work) {
  // The shared pointer was taken by value, so the coroutine frame owns a reference throughout this
  // wait, whatever happens to the dialog.
  co_await work;
  // Gives the reference up as soon as the work ends. If it was the last one, the controller is
  // destroyed here, so nothing may use it afterwards.
  controller.reset();
}

}  // namespace

kit::Task<std::optional<bool>> CommonAccountSettingDialog::show(QWidget* context, CommonAccountSettingDialogType type) {
  const QString id = prefixFor(type) + QStringLiteral("dialog");
  auto route = appui::showMModal([type](QWidget*) -> QWidget* { return new CommonAccountSettingDialog(type); },
                                 context, {.barrierDismissible = false, .semanticIdentifier = id});
  const QVariant result = co_await route;
  // Only an exact true means bound. Cancel closes with an empty QVariant and a close request
  // without true closes with false; both become nullopt, so callers never receive false.
  if (appui::isExactlyTrue(result)) co_return true;
  co_return std::nullopt;
}

CommonAccountSettingDialog::CommonAccountSettingDialog(CommonAccountSettingDialogType type, QWidget* parent)
    : QWidget(parent),
      type_(type),
      controller_(std::make_shared<CommonAccountSettingDialogController>()),
      phoneField_(std::make_unique<tolm::TextController>()),
      phoneCodeField_(std::make_unique<tolm::TextController>()),
      emailField_(std::make_unique<tolm::TextController>()),
      emailCodeField_(std::make_unique<tolm::TextController>()),
      totpCodeField_(std::make_unique<tolm::TextController>()) {
  setObjectName(prefix() + QStringLiteral("form"));
  // The text controllers must exist before buildContent, which passes raw pointers to them into
  // the inputs. These four only need the enabled state worked out again.
  for (tolm::TextController* field : {phoneField_.get(), phoneCodeField_.get(), emailField_.get(), emailCodeField_.get()}) {
    fieldListeners_.push_back(field->addListener([this] { recomputeEnable(); }));
  }
  // The TOTP field has its own listener because a change must first update totpComplete, which
  // recomputeEnable reads.
  fieldListeners_.push_back(totpCodeField_->addListener([this] { onTotpChanged(); }));

  appbase::UiActionBus& bus = controller_->uiActionBus();
  const void* owner = ownerKey_.get();
  // The three subscriptions share one owner key, and their handles are kept so that the destructor
  // can cancel them before the bus closes.
  busSubscriptions_.push_back(bus.on(
      appbase::UiActionType::commonCloseDialog,
      [this](const QVariant& d1, const QVariant&, const QVariant&) { handleCloseDialog(d1); }, owner));
  busSubscriptions_.push_back(bus.on(
      appbase::UiActionType::commonShowResult,
      [this](const QVariant& d1, const QVariant& d2, const QVariant&) { handleShowResult(d1, d2); }, owner));
  busSubscriptions_.push_back(bus.on(
      appbase::UiActionType::commonOpenExternalUrl,
      [this](const QVariant& d1, const QVariant&, const QVariant&) { handleOpenExternalUrl(d1); }, owner));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tolm::MModalProps card;
  card.variant = tolm::mmodal::getTolmVariant("large-modal");
  card.theme = &tolm::tolmTheme();
  card.title = title().toStdString();
  card.bodyIsText = false;
  card.bodyWidget = buildContent();
  // A slot that stays empty until rebuildFooter fills it, so the buttons can be replaced without
  // building the card again.
  footer_ = new appui::PartSlot;
  card.footerWidget = footer_;
  card.width = appui::DialogWidthUtil::resolveStandardDialogWidth(this);
  card_ = new tolm::MModal(std::move(card), this);
  layout->addWidget(card_);
  rebuildFooter();

  // Made after the card and as its sibling, so it can lie over it; setSubmitting shows and hides
  // it. An alpha of 77 out of 255 darkens the card by about 30 percent.
  layer_ = new QWidget(this);
  layer_->setObjectName(prefix() + QStringLiteral("submitting"));
  layer_->setAutoFillBackground(true);
  QPalette shade = layer_->palette();
  shade.setColor(QPalette::Window, QColor(0, 0, 0, 77));
  layer_->setPalette(shade);
  auto* layerLayout = new QVBoxLayout(layer_);
  layerLayout->addWidget(spinner("default-spinner", 24), 0, Qt::AlignCenter);
  layer_->hide();

  if (type_ == Type::bindPhone) {
    // The country state is refreshed at once and the list is loaded in the background; keepAlive
    // lets that load finish after an early close.
    controller_->refreshPhoneCountryState();
    auto loading = keepAlive(controller_, controller_->loadPhoneCountriesIfNeeded());
  }
  // The phone and email forms have translated error lines to refresh on a language switch. The
  // TOTP form instead follows the image and the loading flag, which decide what rebuildQr shows.
  if (type_ != Type::bindTotp) {
    if (auto language = AppVersionService::instance()) {
      subscriptions_.push_back(language->isChinese.listen([this](const bool&) { onLanguageChanged(); }));
    }
  } else {
    if (UserModel* model = controller_->userModel()) {
      subscriptions_.push_back(model->totpQrImage.listen([this](const QByteArray&) { rebuildQr(); }));
    }
    subscriptions_.push_back(controller_->qrLoading.listen([this](const bool&) { rebuildQr(); }));
    // Comes after the subscriptions, so changes of the loading flag during this request reach
    // rebuildQr.
    loadQr();
  }
  std::weak_ptr<bool> alive = alive_;
  // Posted, so the first enabled state is computed after the constructor has returned.
  kit::post([this, alive] {
    if (alive.lock()) recomputeEnable();
  });
}

CommonAccountSettingDialog::~CommonAccountSettingDialog() {
  *alive_ = false;
  // Listeners and timers capture this, some without a liveness check, so they are ended before
  // anything they would touch goes away.
  subscriptions_.clear();
  languageTimer_.cancel();
  qrTimer_.cancel();
  for (auto& subscription : busSubscriptions_) subscription.cancel();
  // The controller can outlive the dialog through keepAlive or confirm, so it and its bus are
  // closed here explicitly instead of relying on its destruction.
  controller_->close();
  controller_->uiActionBus().close();
  // The inputs go before the text controllers they listen to.
  delete card_;
  card_ = nullptr;
}

QString CommonAccountSettingDialog::title() const {
  switch (type_) {
    case Type::bindPhone:
      return i18n::tr(QStringLiteral("phone"));
    case Type::bindEmail:
      return i18n::tr(QStringLiteral("email"));
    case Type::bindTotp:
      return i18n::tr(QStringLiteral("bindTotp"));
  }
  return {};
}

QString CommonAccountSettingDialog::prefix() const { return prefixFor(type_); }

QString CommonAccountSettingDialog::prefixFor(CommonAccountSettingDialogType type) {
  switch (type) {
    case Type::bindPhone:
      return QStringLiteral("account.phone.bind.");
    case Type::bindEmail:
      return QStringLiteral("account.email.bind.");
    case Type::bindTotp:
      return QStringLiteral("account.totp.bind.");
  }
  return {};
}

// Null for the phone and email forms, which have no QR slot.
QWidget* CommonAccountSettingDialog::qrArea() const { return qrSlot_ != nullptr ? qrSlot_->part() : nullptr; }

// Searches the descendants, not root itself, and compares whole object names. A null root gives
// null.
static QWidget* itemByName(const QWidget* root, const QString& name) {
  if (root == nullptr) return nullptr;
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (child->objectName() == name) return child;
  }
  return nullptr;
}

// Looked up on each call because rebuildFooter replaces the buttons; a pointer kept across a
// rebuild would go stale.
QWidget* CommonAccountSettingDialog::confirmButton() const {
  return itemByName(footer_, prefix() + QStringLiteral("submit"));
}
QWidget* CommonAccountSettingDialog::cancelButton() const {
  return itemByName(footer_, prefix() + QStringLiteral("cancel"));
}

// ---- Build

QWidget* CommonAccountSettingDialog::buildContent() {
  switch (type_) {
    case Type::bindPhone:
      return buildPhone();
    case Type::bindEmail:
      return buildEmail();
    case Type::bindTotp:
      return buildTotp();
  }
  return new QWidget;
}

QWidget* CommonAccountSettingDialog::buildPhone() {
  auto* area = new QWidget;
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  CommonAccountInput::Props phone;
  phone.controller = phoneField_.get();
  phone.hintText = i18n::tr(QStringLiteral("phoneNumber"));
  // Reads the chosen country when it runs, so a later change of country can alter the verdict on
  // the same digits.
  phone.validator = [this](const QString& text) { return phoneVerdict(text); };
  phone.countries = &controller_->countries;
  phone.selected = &controller_->selectedCountry;
  phone.onCodeChanged = [this](const CountryCodeEntity& entry) {
    controller_->onCountryCodeChanged(entry);
    // A number can be valid for one country and not for another, so Confirm is worked out again.
    recomputeEnable();
  };
  phone.onCountrySelected = [this](const CountryCodeEntity& entry) {
    controller_->onCountrySelected(entry);
    recomputeEnable();
  };
  phoneInput_ = new CommonAccountInput(std::move(phone));
  // Points at the field inside the composite input, so the shared validation code can treat phone
  // and email alike.
  addressInput_ = phoneInput_->input();
  appui::setSemanticsIdentifier(addressInput_, QStringLiteral("account.phone.input"));
  column->addWidget(phoneInput_);

  // The button gets pointers to the controller's own values, so the controller must outlive it.
  // That holds because the destructor deletes the card while controller_ still owns a reference.
  getCode_ = new CommonGetCodeButton({&controller_->countdown.isCounting, &controller_->countdown.remainingSeconds,
                                      &controller_->countdown.hasStarted, &controller_->sending,
                                      [this] { sendPhoneCode(); }});
  appui::setSemanticsIdentifier(getCode_, QStringLiteral("account.phone.code.send"));
  CommonCodeInput::Props code;
  code.controller = phoneCodeField_.get();
  // A static function is enough, as the code check depends on no dialog state.
  code.validator = &CommonAccountSettingDialog::codeVerdict;
  code.endControl = getCode_;
  codeField_ = new CommonCodeInput(std::move(code));
  codeInput_ = codeField_->input();
  appui::setSemanticsIdentifier(codeInput_, QStringLiteral("account.phone.code.input"));
  column->addWidget(codeField_);
  return area;
}

QWidget* CommonAccountSettingDialog::buildEmail() {
  auto* area = new QWidget;
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  tolm::MInputProps email;
  email.variant = resolveInputVariant();
  email.hintText = i18n::tr(QStringLiteral("emailAddress"));
  email.keyboardType = QStringLiteral("email");
  email.height = 44;
  email.errorMaxLines = 3;
  email.errorSemanticIdentifier = QStringLiteral("account.email.error");
  email.controller = emailField_.get();
  email.validator = [this](const QString& text) { return emailVerdict(text); };
  addressInput_ = new tolm::MInput(std::move(email));
  appui::setSemanticsIdentifier(addressInput_, QStringLiteral("account.email.input"));
  column->addWidget(addressInput_);

  // Wired like the phone form's button to the same countdown and sending values; only the press
  // handler differs.
  getCode_ = new CommonGetCodeButton({&controller_->countdown.isCounting, &controller_->countdown.remainingSeconds,
                                      &controller_->countdown.hasStarted, &controller_->sending,
                                      [this] { sendEmailCode(); }});
  appui::setSemanticsIdentifier(getCode_, QStringLiteral("account.email.code.send"));
  CommonCodeInput::Props code;
  code.controller = emailCodeField_.get();
  code.validator = &CommonAccountSettingDialog::codeVerdict;
  code.endControl = getCode_;
  codeField_ = new CommonCodeInput(std::move(code));
  codeInput_ = codeField_->input();
  appui::setSemanticsIdentifier(codeInput_, QStringLiteral("account.email.code.input"));
  column->addWidget(codeField_);
  return area;
}

QWidget* CommonAccountSettingDialog::buildTotp() {
  auto* area = new QWidget;
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QLabel* caption = plainLabel(i18n::tr(QStringLiteral("scanQrCode")),
                               static_cast<int>(theme::dimension("font_size.semantic.type.bodyText", 14)),
                               tolm::TolmTheme::colorFg.defaultValue());
  caption->setAlignment(Qt::AlignHCenter);
  caption->setMaximumWidth(280);
  column->addWidget(caption);
  column->addSpacing(12);
  qrSlot_ = new appui::PartSlot;
  // The height of QrCodeView, 120 + 16, so swapping spinner, hint, failure box and code does not
  // move the cells below.
  qrSlot_->setFixedHeight(136);
  column->addWidget(qrSlot_);
  rebuildQr();
  column->addSpacing(16);
  tolm::MCodeInputProps cells;
  cells.maxLength = 6;
  cells.cellSize = 42;
  cells.cellGap = QStringLiteral("auto");
  cells.autofocus = true;
  cells.controller = totpCodeField_.get();
  cells.hasError = totpCodeError_;
  cells.label = i18n::tr(QStringLiteral("code"));
  totpCells_ = new tolm::MCodeInput(cells);
  appui::setSemanticsIdentifier(totpCells_, QStringLiteral("account.totp.code.input"));
  column->addWidget(totpCells_, 0, Qt::AlignHCenter);
  return area;
}

void CommonAccountSettingDialog::loadQr() {
  // A retry counts as a fresh request, so the slow-network hint of the previous one is dropped.
  qrSlow_ = false;
  auto qr = keepAlive(controller_, controller_->loadTotpQr());
  // A request still without an answer after a while is blamed on the network; a failed answer is shown at once.
  qrTimer_.cancel();
  // Captures this without a liveness check, so the destructor has to cancel it. If the answer has
  // arrived by then, the loading flag is false and nothing changes.
  qrTimer_ = kit::processClock().after(kQrSlowAfter, [this] {
    if (controller_->qrLoading.value()) {
      qrSlow_ = true;
      rebuildQr();
    }
  });
  rebuildQr();
}

void CommonAccountSettingDialog::rebuildQr() {
  if (qrSlot_ == nullptr) return;
  UserModel* model = controller_->userModel();
  const QByteArray png = model != nullptr ? model->totpQrImage.value() : QByteArray();
  const bool loading = controller_->qrLoading.value();
  QWidget* part = nullptr;
  // A finished load with an image shows the code, and a finished load marked as failed shows the
  // retry box. Anything else shows the spinner or, once qrSlow_ is set, the network text. An image
  // already in the model stays hidden while a request is loading.
  if (!loading && !png.isEmpty()) {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QrCodeView(png, [this] { controller_->requestOpenAuthenticator(); }), 0, Qt::AlignCenter);
    part = holder;
  } else if (!loading && controller_->qrFailed.value()) {
    part = buildQrFailure();
  } else {
    auto* hint = new QWidget;
    auto* row = new QHBoxLayout(hint);
    row->setContentsMargins(0, 0, 0, 0);
    if (qrSlow_) {
      QLabel* text = plainLabel(i18n::tr(QStringLiteral("networkSlowRetryLater")),
                                static_cast<int>(theme::dimension("font_size.semantic.type.caption", 12)),
                                theme::color("color.semantic.type_fg.danger", QColor(0xF5, 0x3F, 0x3F)));
      text->setAlignment(Qt::AlignCenter);
      text->setMinimumWidth(120);
      text->setMinimumHeight(40);
      appui::setSemanticsIdentifier(text, QStringLiteral("account.totp.qrcode.hint"));
      row->addWidget(text, 0, Qt::AlignCenter);
    } else {
      QWidget* spin = spinner("default-spinner", 24);
      appui::setSemanticsIdentifier(spin, QStringLiteral("account.totp.qrcode.hint"));
      row->addWidget(spin, 0, Qt::AlignCenter);
    }
    part = hint;
  }
  qrSlot_->setPart(part);
  refit();
}

QWidget* CommonAccountSettingDialog::buildQrFailure() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // Equal stretches above and below centre the message and the button within the slot's fixed
  // height.
  column->addStretch(1);
  QLabel* text = plainLabel(i18n::tr(QStringLiteral("totpQrLoadFailed")),
                            static_cast<int>(theme::dimension("font_size.semantic.type.caption", 12)),
                            theme::color("color.semantic.type_fg.danger", QColor(0xF5, 0x3F, 0x3F)));
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  appui::setSemanticsIdentifier(text, QStringLiteral("account.totp.qrcode.hint"));
  column->addWidget(text);
  std::weak_ptr<bool> alive = alive_;
  QWidget* retry = appui::dialogButtonSet(
      appui::textButtonsVariant(),
      {{QStringLiteral("account.totp.qrcode.retry"), i18n::tr(QStringLiteral("totpQrRetry"))}},
      [this, alive](int) {
        // Posted: the button goes with the part the new request replaces.
        kit::post([this, alive] {
          if (alive.lock()) loadQr();
        });
      });
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(retry);
  row->addStretch(1);
  column->addLayout(row);
  column->addStretch(1);
  return box;
}

void CommonAccountSettingDialog::rebuildFooter() {
  if (footer_ == nullptr) return;
  // Replacing the set takes the focused button away, so whether focus was inside is noted first
  // and restored at the end. With no focused widget, isAncestorOf receives null and answers false.
  const bool focused = footer_->part() != nullptr && footer_->part()->isAncestorOf(QApplication::focusWidget());
  // Cancel keeps its normal status even during a submit; Confirm needs valid input and no running
  // submit.
  std::vector<appui::DialogButton> buttons{
      {prefix() + QStringLiteral("cancel"), i18n::tr(QStringLiteral("cancel")), tolm::MButtonStatus::normal},
      {prefix() + QStringLiteral("submit"), i18n::tr(QStringLiteral("confirm")),
       confirmEnabled_ && !submitting_ ? tolm::MButtonStatus::normal : tolm::MButtonStatus::disabled}};
  QWidget* set = appui::dialogButtonSet("pair-fill", buttons, [this](int index) {
    // Cancel clears the form and the controller's sending state before closing with an empty
    // result.
    if (index == 0) {
      handleCancel();
      closeDialog(QVariant());
    } else {
      handleConfirm();
    }
  });
  set->setMaximumWidth(kContentWidth);
  footer_->setPart(set);
  if (focused) {
    // Focus moves to Cancel when the input does not allow Confirm, so keyboard users stay in the
    // footer.
    if (QWidget* button = confirmEnabled_ ? confirmButton() : cancelButton()) button->setFocus(Qt::OtherFocusReason);
  }
}

void CommonAccountSettingDialog::refit() {
  // One pending pass is enough: further calls made before it runs share it.
  if (refitQueued_) return;
  refitQueued_ = true;
  // Error lines and the QR area change the body's height after the card was laid out.
  kit::post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    // Cleared before the work, so a change made during the relayout can queue another pass.
    refitQueued_ = false;
    if (card_ == nullptr) return;
    // The card takes in its new content first, and only then does the dialog adopt the resulting
    // size.
    card_->relayout();
    updateGeometry();
    adjustSize();
  });
}

void CommonAccountSettingDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The layer is in no layout, so it has to follow the card by hand. The null checks cover a
  // resize that arrives before both exist.
  if (layer_ != nullptr && card_ != nullptr) layer_->setGeometry(card_->geometry());
}

// ---- Validation and enablement

std::optional<QString> CommonAccountSettingDialog::phoneVerdict(const QString& text) const {
  // Returns the translated error, or nullopt for a valid number. Empty input gets its own message,
  // ahead of the format check.
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return i18n::tr(QStringLiteral("enterPhoneNumber"));
  if (!apputil::GetRegExp::isPhone(trimmed, controller_->isoCode.value())) {
    return i18n::tr(QStringLiteral("enterCorrectPhone"));
  }
  return std::nullopt;
}

std::optional<QString> CommonAccountSettingDialog::emailVerdict(const QString& text) const {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return i18n::tr(QStringLiteral("enterEmail"));
  if (!apputil::GetRegExp::isEmail(trimmed)) return i18n::tr(QStringLiteral("enterCorrectEmail"));
  return std::nullopt;
}

std::optional<QString> CommonAccountSettingDialog::codeVerdict(const QString& text) {
  // Checks the trimmed length only, not that the characters are digits: " 123456" passes, while
  // "12345 " trims to 5 and fails.
  if (text.trimmed().size() == 6) return std::nullopt;
  return i18n::tr(QStringLiteral("enterCode"));
}

void CommonAccountSettingDialog::updatePhoneErrorText() {
  // A valid number is stored as an empty string, which recomputeEnable tests for.
  phoneErrorText_ = phoneVerdict(phoneField_->text()).value_or(QString());
}

void CommonAccountSettingDialog::updateEmailErrorText() {
  emailErrorText_ = emailVerdict(emailField_->text()).value_or(QString());
}

// Runs after edits and after country, language and TOTP changes. It works out the verdict without
// showing it; validateShownFields decides later whether an error becomes visible.
void CommonAccountSettingDialog::recomputeEnable() {
  bool enabled = false;
  switch (type_) {
    case Type::bindTotp:
      enabled = totpComplete.value();
      break;
    case Type::bindEmail:
      updateEmailErrorText();
      // The code's length counts as typed; the code validator trims.
      enabled = !emailField_->text().trimmed().isEmpty() && emailCodeField_->text().size() == 6 &&
                emailErrorText_.isEmpty();
      break;
    case Type::bindPhone:
      updatePhoneErrorText();
      // With a valid number, the code "12345" keeps Confirm off and a sixth character turns it on.
      enabled = !phoneField_->text().trimmed().isEmpty() && phoneCodeField_->text().trimmed().size() == 6 &&
                phoneErrorText_.isEmpty();
      break;
  }
  refreshFieldErrors();
  // Rebuilds only when the state flips, so typing does not replace the buttons at each key.
  if (enabled != confirmEnabled_) {
    confirmEnabled_ = enabled;
    rebuildFooter();
  }
}

void CommonAccountSettingDialog::refreshFieldErrors() {
  // Several edits before the posted call runs lead to one validation, and posting lets the current
  // listeners finish first.
  if (errorRefreshScheduled_) return;
  errorRefreshScheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  kit::post([this, alive] {
    if (!alive.lock()) return;
    errorRefreshScheduled_ = false;
    validateShownFields();
  });
}

void CommonAccountSettingDialog::validateShownFields() {
  if (type_ == Type::bindTotp) return;
  // Errors stay hidden until the user has tried something. The address is checked after a send or
  // a confirm, the code only after a confirm, so asking for a code does not mark the still empty
  // code field.
  if ((sendAttempted_ || submitAttempted_) && addressInput_ != nullptr) addressInput_->validate();
  if (submitAttempted_ && codeInput_ != nullptr) codeInput_->validate();
  refit();
}

void CommonAccountSettingDialog::onTotpChanged() {
  const QString text = totpCodeField_->text();
  // Set before recomputeEnable at the end, which reads it; confirm relies on it too, in place of
  // field validation.
  totpComplete.set(text.trimmed().size() == 6);
  // Empty text is excluded because handleShowResult raises the error and then clears the field.
  // That clearing arrives here and must not remove the mark; the first character typed afterwards
  // does.
  if (totpCodeError_ && !text.isEmpty()) {
    totpCodeError_ = false;
    if (totpCells_ != nullptr) {
      // The props are copied, changed and set back, so the rest of the cells' setup stays as
      // built.
      tolm::MCodeInputProps props = totpCells_->props();
      props.hasError = false;
      props.autofocus = false;
      totpCells_->setProps(props);
    }
  }
  recomputeEnable();
}

void CommonAccountSettingDialog::onLanguageChanged() {
  std::weak_ptr<bool> alive = alive_;
  // The delay lets the language switch settle before the error lines are produced again.
  languageTimer_ = kit::processClock().after(kLanguageSettle, [this, alive] {
    if (!alive.lock()) return;
    // While the resend countdown runs, the country state is left as it is.
    if (type_ == Type::bindPhone && !controller_->countdown.isCounting.value()) {
      controller_->refreshPhoneCountryState();
    }
    validateShownFields();
    recomputeEnable();
  });
}

// ---- Actions

void CommonAccountSettingDialog::sendPhoneCode() {
  // Set before validating, so the address error keeps following later edits until a confirm
  // finishes or a cancel resets it.
  sendAttempted_ = true;
  updatePhoneErrorText();
  // Validation both shows the error and gives the answer. The refit comes before the early return
  // because a new error line can change the height.
  const bool valid = addressInput_ != nullptr && addressInput_->validate();
  refit();
  if (!valid) return;
  auto started = keepAlive(controller_, controller_->sendPhoneCode(phoneField_->text().trimmed()));
}

void CommonAccountSettingDialog::sendEmailCode() {
  sendAttempted_ = true;
  updateEmailErrorText();
  const bool valid = addressInput_ != nullptr && addressInput_->validate();
  refit();
  if (!valid) return;
  // Sends the trimmed text, the same form that emailVerdict checked.
  auto started = keepAlive(controller_, controller_->sendEmailCode(emailField_->text().trimmed()));
}

// The task is not awaited, as this runs from a button callback; results arrive over the bus.
void CommonAccountSettingDialog::handleConfirm() { auto started = confirm(); }

kit::Task<void> CommonAccountSettingDialog::confirm() {
  // Ignores a second press during a running bind. Nothing suspends between this check and
  // setSubmitting(true), so two calls cannot both get through.
  if (submitting_) co_return;
  if (type_ == Type::bindTotp) {
    if (!totpComplete.value()) co_return;
  } else {
    submitAttempted_ = true;
    // Both fields are validated before the decision, so both errors show at once instead of one
    // after the other.
    const bool addressOk = addressInput_ != nullptr && addressInput_->validate();
    const bool codeOk = codeInput_ != nullptr && codeInput_->validate();
    refit();
    if (!addressOk || !codeOk) co_return;
  }
  setSubmitting(true);
  std::weak_ptr<bool> alive = alive_;
  // The frame's own reference, because the dialog may be destroyed while the bind still runs in
  // the controller. After the wait, members are touched only once alive has been checked.
  std::shared_ptr<CommonAccountSettingDialogController> controller = controller_;
  try {
    switch (type_) {
      case Type::bindTotp: {
        auto bind = controller->bindTotp(totpCodeField_->text());
        co_await bind;
        break;
      }
      case Type::bindEmail: {
        auto bind = controller->bindEmail(emailCodeField_->text(), emailField_->text());
        co_await bind;
        break;
      }
      case Type::bindPhone: {
        auto bind = controller->bindPhone(phoneCodeField_->text(), phoneField_->text());
        co_await bind;
        break;
      }
    }
  } catch (...) {
    // Unlocks the form for another try and hides the errors, then passes the exception on. With
    // the dialog gone there is nothing to restore.
    if (alive.lock()) {
      setSubmitting(false);
      sendAttempted_ = false;
      submitAttempted_ = false;
    }
    throw;
  }
  // A close request from the bus may have ended the dialog during the wait.
  if (!alive.lock()) co_return;
  setSubmitting(false);
  // Fields show no errors until the next attempt. A refused bind that returns normally also ends
  // here; the bus handlers tell the user the outcome.
  sendAttempted_ = false;
  submitAttempted_ = false;
}

void CommonAccountSettingDialog::setSubmitting(bool submitting) {
  submitting_ = submitting;
  if (layer_ != nullptr) {
    // Aligned with the card before it appears, then raised so that it covers the card.
    layer_->setGeometry(card_->geometry());
    layer_->setVisible(submitting);
    if (submitting) layer_->raise();
  }
  // Confirm's status is fixed when the buttons are built, so a change of submitting_ needs a new
  // set.
  rebuildFooter();
}

void CommonAccountSettingDialog::handleCancel() {
  // Cleared before the fields, because emptying them queues validateShownFields, which would
  // otherwise mark them as errors.
  sendAttempted_ = false;
  submitAttempted_ = false;
  // The send button's state lives in the controller, so clearing the fields alone would leave it
  // counting.
  controller_->countdown.reset();
  controller_->sending.set(false);
  for (tolm::TextController* field :
       {phoneField_.get(), phoneCodeField_.get(), emailField_.get(), emailCodeField_.get(), totpCodeField_.get()}) {
    field->setText(QString());
  }
}

void CommonAccountSettingDialog::closeDialog(const QVariant& result) { appui::closeEnclosingDialog(this, result); }

void CommonAccountSettingDialog::handleShowResult(const QVariant& data1, const QVariant& data2) {
  // A payload of another type is ignored; value() would otherwise turn it into a default result.
  if (data1.metaType() != QMetaType::fromType<CommonAccountSettingUiResult>()) return;
  const CommonAccountSettingUiResult result = data1.value<CommonAccountSettingUiResult>();
  // A rejected TOTP code is recognised by the code in data2 or by the translated bindFailed text,
  // and marks the cells instead of showing a toast. For phone and email the same text leads to a
  // toast.
  const bool codeError = type_ == Type::bindTotp &&
                         (data2.toString() == QLatin1String(kTotpBindFailedCodeError) ||
                          result.message == i18n::tr(QStringLiteral("bindFailed")));
  std::weak_ptr<bool> alive = alive_;
  // After the current frame, in posting order: a close posted first closes first.
  kit::post([this, alive, result, codeError] {
    // Marking the cells needs the dialog, so this branch checks that it is alive. The toast below
    // uses only captured values and still appears after the dialog has closed.
    if (codeError) {
      if (!alive.lock()) return;
      totpCodeError_ = true;
      // Removing the rejected code also resets totpComplete through onTotpChanged, which turns
      // Confirm off until six new characters are in.
      totpCodeField_->setText(QString());
      if (totpCells_ != nullptr) {
        tolm::MCodeInputProps props = totpCells_->props();
        props.hasError = true;
        props.autofocus = false;
        totpCells_->setProps(props);
        // Focus is given back explicitly, as autofocus is off in these props.
        if (QLineEdit* field = totpCells_->field()) field->setFocus(Qt::OtherFocusReason);
      }
      recomputeEnable();
      return;
    }
    appui::showFeedbackToast(result.message,
                             result.success ? appui::FeedbackToastType::normal : appui::FeedbackToastType::error,
                             QString::fromLatin1(result.success ? "account.success.toast" : "account.error.toast"));
  });
}

void CommonAccountSettingDialog::handleCloseDialog(const QVariant& data1) {
  const bool bound = appui::isExactlyTrue(data1);
  std::weak_ptr<bool> alive = alive_;
  // Posted, so the dialog is not closed from inside the bus call that asked for it.
  kit::post([this, alive, bound] {
    if (!alive.lock()) return;
    closeDialog(QVariant(bound));
  });
}

void CommonAccountSettingDialog::handleOpenExternalUrl(const QVariant& data1) {
  // Only a QUrl is accepted; a link sent as a string is ignored.
  if (data1.metaType() != QMetaType::fromType<QUrl>()) return;
  bool opened = false;
  try {
    // A launcher that throws counts the same as one that returns false, and either way the user
    // gets the toast below.
    opened = urlLauncher().open(data1.toUrl());
  } catch (...) {
    opened = false;
  }
  if (!opened) appui::showFeedbackNormalToast(i18n::tr(QStringLiteral("noAuthenticator")));
}

}  // namespace app
