/*
 * Builds the consent sentence in the app's language, shows it in a policy row and opens the linked
 * pages. The tick follows the `agreed` observable: a toggle goes out through onToggle, and the row
 * is updated when the observable reports a change. The policy site's address is one value for the
 * whole process, read each time a policy URL is built.
 */
#include "app/shared/common/widgets/login_header/common_agreement_checkbox.h"

#include <QLocale>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "app/component_kit/components/mpolicy_row/m_policy_row.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/widgets/login_header/url_launcher.h"
#include "platform/system_locale/system_locale.h"

namespace app {
namespace {

// Returned by reference so the setter can write the same string that policyPage() reads. URLs
// built before a change keep the old address.
QString& policySite() {
  static QString site = QStringLiteral("https://www.orbelan.example");
  return site;
}

QUrl policyPage(const QString& path) {
  QUrl url(policySite() + path);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("lang"), AppVersionStorage::resolveWebLanguage());
  url.setQuery(query);
  return url;
}

// Starts from the default variant and replaces just the font size and icon colour, so its other
// layout and appearance values carry over.
tolm::VariantConfig policyRowVariant() {
  const tolm::VariantConfig base = tolm::mpolicy_row::getTolmVariant("default-policy-row");
  tolm::Json layout = base.layout();
  layout["fontSize"] = 12;
  tolm::Json appearance = base.appearance();
  appearance["iconColor"] = tolm::TolmColorFg{}.auxiliary().name(QColor::HexRgb).toStdString();
  return base.copyWith({.layout = layout, .appearance = appearance});
}

}  // namespace

void CommonAgreementCheckbox::setPolicySiteAddress(const QString& address) { policySite() = address; }
QUrl CommonAgreementCheckbox::privacyPolicyUrl() {
  return policyPage(QStringLiteral("/service/yarv/manager/privacy-policy/h5"));
}
QUrl CommonAgreementCheckbox::userAgreementUrl() {
  return policyPage(QStringLiteral("/service/yarv/manager/user-agreement/h5"));
}

// Decides whether blanks are put between the parts of the sentence, not whether the text is
// English: "ja" returns true as well, and "zh" or a longer code containing it returns false.
bool CommonAgreementCheckbox::isEnglishLocale() {
  QString language = AppVersionStorage::getLanguage();
  if (language == QLatin1String("system")) {
    language = QLocale::languageToCode(platform::systemLocaleProvider().systemLocale().language());
  }
  return !language.contains(QLatin1String("zh"));
}

// For an "and" text of "and" this gives " and "; for a language with "zh" the word is joined on
// without blanks.
QString CommonAgreementCheckbox::agreementSeparator() {
  const QString andText = i18n::tr(QStringLiteral("and")).trimmed();
  return isEnglishLocale() ? u' ' + andText + u' ' : andText;
}

QString CommonAgreementCheckbox::consentSentence(const QString& serviceAgreementText) {
  // The table's own padding is trimmed so the blanks follow the language rule alone.
  const QString readAndAgree = i18n::tr(QStringLiteral("readAndAgree")).trimmed();
  return readAndAgree + (isEnglishLocale() ? QStringLiteral(" ") : QString()) + serviceAgreementText +
         agreementSeparator() + i18n::tr(QStringLiteral("privacyPolicy")).trimmed();
}

CommonAgreementCheckbox::CommonAgreementCheckbox(Props props, QWidget* parent)
    : QWidget(parent), props_(std::move(props)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // The row must exist before listening starts, because the callback uses row_.
  build();
  if (props_.agreed) {
    // In place, not rebuilt: the check box keeps the keyboard when Space toggles it.
    agreedSub_ = props_.agreed->listen([this](const bool& agreed) { row_->setCheckedProperty(agreed); });
  }
}

void CommonAgreementCheckbox::build() {
  tolm::MPolicyRowProps rowProps;
  rowProps.variant = policyRowVariant();
  rowProps.text = consentSentence(props_.serviceAgreementText).toStdString();
  // These must be the same strings, trimmed the same way, as the ones consentSentence() puts in
  // the sentence. Their order matters too: onPolicyTap() takes index 0 as the service agreement
  // and any other index as the privacy policy.
  rowProps.policyTexts = {props_.serviceAgreementText.toStdString(),
                          i18n::tr(QStringLiteral("privacyPolicy")).trimmed().toStdString()};
  // Without an observable the box starts unticked.
  rowProps.checked = props_.agreed && props_.agreed->value();
  rowProps.checkboxSemanticIdentifier = "login.agreement.checkbox";
  rowProps.onChanged = props_.onToggle;
  rowProps.onPolicyTap = [this](int index) { onPolicyTap(index); };
  row_ = new tolm::MPolicyRow(std::move(rowProps), this);
  static_cast<QVBoxLayout*>(layout())->addWidget(row_, 0, Qt::AlignHCenter);
}

void CommonAgreementCheckbox::onServiceAgreementTap() {
  const QUrl url(props_.serviceAgreementUrl);
  // An empty or malformed address makes the tap do nothing.
  if (url.isValid() && !url.isEmpty()) {
    openWebPage(url);
  }
}

void CommonAgreementCheckbox::onPolicyTap(int index) {
  if (index == 0) {
    onServiceAgreementTap();
  } else {
    openWebPage(privacyPolicyUrl());
  }
}

}  // namespace app
