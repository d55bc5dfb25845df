#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "app/kit/observable.h"
#include "app/kit/subscription.h"

namespace tolm {
class MPolicyRow;
}

namespace app {

// The consent line under the sign-in form: a tick box and a sentence whose service
// agreement and privacy policy are links.
class CommonAgreementCheckbox : public QWidget {
 public:
  struct Props {
    kit::Observable<bool>* agreed = nullptr;  // outlives the view
    std::function<void(bool)> onToggle;
    QString serviceAgreementText;
    QString serviceAgreementUrl;
  };
  explicit CommonAgreementCheckbox(Props props, QWidget* parent = nullptr);

  tolm::MPolicyRow* policyRow() const { return row_; }

  // English-like unless the app language (or, for "system", the device's) contains "zh".
  static bool isEnglishLocale();
  static QString agreementSeparator();
  static QString consentSentence(const QString& serviceAgreementText);
  // The policy site's address, a setting; "https://www.orbelan.example" until set.
  static void setPolicySiteAddress(const QString& address);
  static QUrl privacyPolicyUrl();
  static QUrl userAgreementUrl();

  void onServiceAgreementTap();
  void onPolicyTap(int index);

 private:
  void build();

  Props props_;
  tolm::MPolicyRow* row_ = nullptr;
  kit::Subscription agreedSub_;
};

// The sign-in screen's agreement check box: passes everything on unchanged.
class AgreementCheckBox : public CommonAgreementCheckbox {
 public:
  using CommonAgreementCheckbox::CommonAgreementCheckbox;
};

}  // namespace app
