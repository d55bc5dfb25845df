// The account security screen: the account section (inline rename, password), the
// binding section (phone, e-mail, authenticator, Apple, Google; MFA and zero-log
// switches) and account deletion. Model notices are coalesced into one rebuild per
// loop turn. Apple and Google binds count by generation, so a cancelled attempt's
// late result is dropped; the controller's dialog requests come through
// handleCommonShowDialog.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/account_setting/common_account_setting_controller.h"


class QVBoxLayout;

namespace app {

class CommonAccountSettingWidget : public appbase::BaseView<CommonAccountSettingController> {
 public:
  explicit CommonAccountSettingWidget(CommonAccountSettingConfig config = {}, QWidget* parent = nullptr);
  ~CommonAccountSettingWidget() override;

  const CommonAccountSettingConfig& config() const { return config_; }

  bool isEditingUsername() const { return isEditingUsername_; }
  bool isSavingUsername() const { return isSavingUsername_; }
  bool isTogglingMfa() const { return isTogglingMfa_; }
  bool isTogglingZeroLog() const { return isTogglingZeroLog_; }
  bool isDeactivating() const { return isDeactivating_; }
  kit::Observable<bool> appleBindLoading{false};
  kit::Observable<bool> googleBindLoading{false};
  int appleBindGeneration() const { return appleBindGeneration_; }
  int googleBindGeneration() const { return googleBindGeneration_; }
  bool bindCancelDialogOpen() const { return !bindCancelDialog_.isNull(); }
  // How many times the sections were built (each notice burst builds them once).
  int sectionBuilds() const { return sectionBuilds_; }

  // The parts of the current build (null when absent).
  QWidget* accountSection() const { return accountSection_; }
  QWidget* bindingSection() const { return bindingSection_; }
  QWidget* bottomDeactivateButton() const { return bottomButton_; }
  QLineEdit* usernameField() const { return usernameField_; }

  // "+86 138****0000": the country code only when the number has no "+" of its own.
  QString displayPhone() const;
  QString displayEmail() const;

  void beginEditUsername(const QString& name);
  void discardUsernameDraft();
  void cancelEditUsername();
  void focusUsernameEdit();
  QString currentUsernameDraft() const;
  bool canSaveUsername() const;
  kit::Task<void> saveUsername();
  kit::Task<bool> confirmEditUsername(QString currentName, QString typedName);

  void handleCommonShowDialog(const QVariant& data1, const QVariant& data2);

  kit::Task<void> bindGoogle();
  kit::Task<void> bindApple();
  void dismissBindCancelDialog();

  kit::Task<void> handleMfaSwitchChanged(bool on);
  kit::Task<bool> confirmEnableMfa();
  void handleMfaLockedTap();
  kit::Task<void> handleZeroLogSwitchChanged(bool on);
  kit::Task<void> showDeactivateAccountDialog();
  kit::Task<void> performDeactivateAccount();

 protected:
  std::shared_ptr<CommonAccountSettingController> createController() override;
  void buildContent() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Provider { apple, google };
  struct BindText;

  void subscribe();
  void scheduleRebuild();
  void buildSections();
  QWidget* buildAccountSection();
  QWidget* buildBindingSection();
  QWidget* buildUsernameRow(const QVariantMap& row);
  QWidget* buildMfaSettingsItem();
  QWidget* buildZeroLogSettingsItem();
  QWidget* buildBottomDeactivateAccountButton();
  QWidget* buildDeactivateAccountSection();
  void openBindDialog(int type);
  void openPasswordDialog();
  kit::Task<void> runBind(Provider provider);
  void showBindCancelDialog(std::function<void()> onCancel, const QString& title);
  static QString renameFailureText(const ApiResult<bool>& result);

  CommonAccountSettingConfig config_;
  QString usernameDraft_;
  int usernameCaret_ = 0;  // in the draft, kept across rebuilds
  bool isEditingUsername_ = false;
  bool isSavingUsername_ = false;
  bool isTogglingMfa_ = false;
  bool isTogglingZeroLog_ = false;
  bool isDeactivating_ = false;
  int appleBindGeneration_ = 0;
  int googleBindGeneration_ = 0;
  QPointer<QWidget> bindCancelDialog_;
  int sectionBuilds_ = 0;
  bool rebuildQueued_ = false;
  bool subscribed_ = false;

  QWidget* content_ = nullptr;
  QVBoxLayout* sections_ = nullptr;
  QWidget* sectionHolder_ = nullptr;
  QWidget* accountSection_ = nullptr;
  QWidget* bindingSection_ = nullptr;
  QWidget* bottomButton_ = nullptr;
  QVBoxLayout* bottomSlot_ = nullptr;
  QPointer<QLineEdit> usernameField_;
  QPointer<QWidget> usernameEdit_;  // the name's edit control in display mode
  std::vector<kit::Subscription> subscriptions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The screen's state has no separate object here: the widget is the state.
using CommonAccountSettingWidgetState = CommonAccountSettingWidget;

}  // namespace app
