// The bind dialog: a phone number, an e-mail address or an authenticator app, each
// confirmed with a code. It validates its fields (no error text before the first
// send or confirm), enables confirm per type, shows the controller's results as
// toasts (a wrong authenticator code on the cells instead), closes after a bind and
// opens the authenticator link on a long press (or Enter) on the QR code.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/kit/subscription.h"
#include "app/shared/base/ui_action_bus.h"
#include "app/shared/modules/account_setting/common_account_setting_dialog_controller.h"

class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace appui {
class PartSlot;
}

namespace tolm {
class MCodeInput;
class MInput;
class MModal;
class TextController;
}  // namespace tolm

namespace app {

class CommonAccountInput;
class CommonCodeInput;
class CommonGetCodeButton;

class CommonAccountSettingDialog final : public QWidget {
 public:
  static constexpr kit::Duration kQrSlowAfter{8000};
  static constexpr kit::Duration kLanguageSettle{50};

  // Answers true when the dialog closed after a bind, otherwise none.
  static kit::Task<std::optional<bool>> show(QWidget* context, CommonAccountSettingDialogType type);

  explicit CommonAccountSettingDialog(CommonAccountSettingDialogType type, QWidget* parent = nullptr);
  ~CommonAccountSettingDialog() override;

  CommonAccountSettingDialogType type() const { return type_; }
  CommonAccountSettingDialogController& controller() { return *controller_; }
  QString title() const;
  // "account.phone.bind.", "account.email.bind." or "account.totp.bind.".
  QString prefix() const;
  static QString prefixFor(CommonAccountSettingDialogType type);
  QString dialogSemanticId() const { return prefix() + QStringLiteral("dialog"); }

  tolm::TextController& phoneField() { return *phoneField_; }
  tolm::TextController& phoneCodeField() { return *phoneCodeField_; }
  tolm::TextController& emailField() { return *emailField_; }
  tolm::TextController& emailCodeField() { return *emailCodeField_; }
  tolm::TextController& totpCodeField() { return *totpCodeField_; }

  bool confirmEnabled() const { return confirmEnabled_; }
  bool submitting() const { return submitting_; }
  bool totpCodeError() const { return totpCodeError_; }
  bool qrSlow() const { return qrSlow_; }
  const QString& phoneErrorText() const { return phoneErrorText_; }
  const QString& emailErrorText() const { return emailErrorText_; }

  // Parts of the current build, for tests (null when the type has none).
  tolm::MInput* addressInput() const { return addressInput_; }
  tolm::MInput* codeInput() const { return codeInput_; }
  CommonGetCodeButton* getCodeButton() const { return getCode_; }
  tolm::MCodeInput* totpCells() const { return totpCells_; }
  QWidget* qrArea() const;
  QWidget* confirmButton() const;
  QWidget* cancelButton() const;
  QWidget* submittingLayer() const { return layer_; }

  void sendPhoneCode();
  void sendEmailCode();
  void handleConfirm();
  // Cancel button (or any close without a bind): forgets attempts, countdown and fields.
  void handleCancel();
  void recomputeEnable();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  kit::Task<void> confirm();
  QWidget* buildContent();
  QWidget* buildPhone();
  QWidget* buildEmail();
  QWidget* buildTotp();
  void loadQr();
  QWidget* buildQrFailure();
  void rebuildQr();
  void rebuildFooter();
  void updatePhoneErrorText();
  void updateEmailErrorText();
  std::optional<QString> phoneVerdict(const QString& text) const;
  std::optional<QString> emailVerdict(const QString& text) const;
  static std::optional<QString> codeVerdict(const QString& text);
  void refreshFieldErrors();
  void validateShownFields();
  void handleShowResult(const QVariant& data1, const QVariant& data2);
  void handleCloseDialog(const QVariant& data1);
  void handleOpenExternalUrl(const QVariant& data1);
  void onTotpChanged();
  void onLanguageChanged();
  void setSubmitting(bool submitting);
  void closeDialog(const QVariant& result);
  void refit();

  CommonAccountSettingDialogType type_;
  std::shared_ptr<CommonAccountSettingDialogController> controller_;
  std::unique_ptr<tolm::TextController> phoneField_;
  std::unique_ptr<tolm::TextController> phoneCodeField_;
  std::unique_ptr<tolm::TextController> emailField_;
  std::unique_ptr<tolm::TextController> emailCodeField_;
  std::unique_ptr<tolm::TextController> totpCodeField_;
  std::vector<int> fieldListeners_;

  bool sendAttempted_ = false;
  bool submitAttempted_ = false;
  bool submitting_ = false;
  bool confirmEnabled_ = false;
  kit::Observable<bool> totpComplete{false};
  bool totpCodeError_ = false;
  bool qrSlow_ = false;
  QString phoneErrorText_;
  QString emailErrorText_;
  bool errorRefreshScheduled_ = false;
  bool refitQueued_ = false;

  tolm::MModal* card_ = nullptr;
  appui::PartSlot* footer_ = nullptr;
  appui::PartSlot* qrSlot_ = nullptr;
  CommonAccountInput* phoneInput_ = nullptr;
  tolm::MInput* addressInput_ = nullptr;
  CommonCodeInput* codeField_ = nullptr;
  tolm::MInput* codeInput_ = nullptr;
  CommonGetCodeButton* getCode_ = nullptr;
  tolm::MCodeInput* totpCells_ = nullptr;
  QWidget* layer_ = nullptr;

  std::vector<appbase::UiActionSubscription> busSubscriptions_;
  std::vector<kit::Subscription> subscriptions_;
  kit::Timer qrTimer_;
  kit::Timer languageTimer_;
  std::unique_ptr<char> ownerKey_ = std::make_unique<char>();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
