// The more-settings screen's logic: the language choice, whether the manager-address
// row shows, the version and manager host texts, the agreement addresses, the
// navigation requests that the home page intercepts, and the logout.
#pragma once

#include <QString>
#include <QUrl>

#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/kit/subscription.h"
#include "app/shared/base/base_controller.h"

namespace app {

class UserModel;

class CommonMoreSettingsController : public appbase::BaseController {
 public:
  // Finds the process-wide UserModel (may be none in tests that need no version).
  CommonMoreSettingsController();

  UserModel* userModel() const { return userModel_; }

  kit::Observable<bool> shouldShowManagerAddress{false};
  // Exactly one of "system", "zh", "en".
  kit::Observable<QString> languageValue{QStringLiteral("system")};

  static QString mapStorageLanguageToDropdownValue(const QString& stored);

  void initLanguageValue();
  void initManagerAddressVisibility();
  void updateManagerAddressVisibility();

  QString userAgreementTitle() const;
  // "v" and the package version ("v" alone while the version is unknown).
  QString currentVersionText() const;
  // The current manager address up to its first ":".
  QString lastConnectionHost() const;

  void requestAccountSecurity();
  void requestNetworkSpace();
  void requestFeedback();
  void openUserServiceAgreement();
  void openPrivacyPolicy();
  static QUrl buildUserAgreementUrl();
  static QUrl buildPrivacyPolicyUrl();

  // "system", "zh" or "en"; anything else changes nothing. Stores the choice and
  // applies locale, theme and the Chinese flag through the language service.
  void changeLanguage(const QString& value);

  // The user's own logout: the process-wide sequence, to its end.
  kit::Task<void> performLogout();

 protected:
  void init() override;
  void onClose() override;

 private:
  UserModel* userModel_ = nullptr;
  kit::Subscription managerAddressWorker_;
};

}  // namespace app
