#include <QTest>
#include <QUrlQuery>

#include "app/component_kit/components/mpolicy_row/m_policy_row.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/widgets/login_header/common_agreement_checkbox.h"
#include "app/shared/common/widgets/login_header/login_top_logo.h"
#include "app/shared/common/widgets/login_header/security_warning_dialog.h"
#include "app/shared/common/widgets/login_header/url_launcher.h"
#include "widget_fixture.h"

namespace app {
namespace {

struct RecordingLauncher : UrlLauncher {
  std::vector<QUrl> opened;
  bool open(const QUrl& url) override {
    opened.push_back(url);
    return true;
  }
};

struct RecordingPresenter : SecurityWarningPresenter {
  int shown = 0;
  void showSecurityWarning(QWidget*) override { ++shown; }
};

class LoginHeaderTest : public testing::WidgetFixture {
 protected:
  void SetUp() override {
    WidgetFixture::SetUp();
    i18n::translator().registerTables(i18n::Languages::keys());
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setUrlLauncher(&launcher_);
    setSecurityWarningPresenter(&presenter_);
  }
  void TearDown() override {
    setUrlLauncher(nullptr);
    setSecurityWarningPresenter(nullptr);
    WidgetFixture::TearDown();
  }
  RecordingLauncher launcher_;
  RecordingPresenter presenter_;
};

TEST_F(LoginHeaderTest, HeaderStatesByTlsAndAddress) {
  kit::Observable<QString> address{"10.0.0.5:7926"};
  kit::Observable<bool> tls{false};
  int opens = 0;
  LoginTopLogo header({.managerAddress = &address, .useTls = &tls, .onOpenConfig = [&] { ++opens; }});
  header.resize(480, 140);
  header.show();
  EXPECT_EQ(header.addressText(), "10.0.0.5");
  EXPECT_TRUE(header.showsWarning());
  EXPECT_TRUE(header.warningIcon()->isVisible());
  EXPECT_EQ(header.addressColor(), tolm::TolmColorFg{}.danger());
  QTest::mouseClick(header.warningIcon(), Qt::LeftButton);
  EXPECT_EQ(presenter_.shown, 1);

  tls.set(true);
  EXPECT_FALSE(header.warningIcon()->isVisible());
  EXPECT_EQ(header.addressColor(), tolm::TolmColorFg{}.auxiliary());
  header.onWarningTap();  // checks again when it fires
  EXPECT_EQ(presenter_.shown, 1);

  tls.set(false);
  address.set("");
  EXPECT_EQ(header.addressText(), i18n::tr("configYarvAddress"));
  EXPECT_FALSE(header.showsWarning());
  EXPECT_EQ(header.addressColor(), tolm::TolmColorFg{}.auxiliary());

  QTest::mouseClick(header.addressEntry(), Qt::LeftButton);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(header.addressEntry()->accessibleName(), "login.manager.switch");
}

TEST_F(LoginHeaderTest, ConsentSentenceFollowsTheLanguage) {
  AppVersionStorage::setLanguage("en");
  EXPECT_TRUE(CommonAgreementCheckbox::isEnglishLocale());
  EXPECT_EQ(CommonAgreementCheckbox::consentSentence("Terms of Service"),
            "I have read and agree to Terms of Service and Privacy Policy");

  AppVersionStorage::setLanguage("system");
  system_.setLocale(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan));
  i18n::translator().setLocale(QLocale(QLocale::Chinese, QLocale::China));
  EXPECT_FALSE(CommonAgreementCheckbox::isEnglishLocale());
  EXPECT_EQ(CommonAgreementCheckbox::consentSentence("《服务协议》"), "我已阅读并同意《服务协议》和《隐私政策》");
}

TEST_F(LoginHeaderTest, LinksOpenTheirPagesAndTheBoxReportsItsValue) {
  AppVersionStorage::setLanguage("en");
  kit::Observable<bool> agreed{false};
  std::vector<bool> toggles;
  CommonAgreementCheckbox box({.agreed = &agreed, .onToggle = [&](bool v) { toggles.push_back(v); },
                               .serviceAgreementText = "Terms of Service", .serviceAgreementUrl = ""});
  box.resize(400, 60);
  box.show();
  box.onPolicyTap(0);  // an empty address opens nothing
  EXPECT_TRUE(launcher_.opened.empty());
  box.onPolicyTap(1);  // the privacy policy opens all the same
  ASSERT_EQ(launcher_.opened.size(), 1u);
  EXPECT_EQ(launcher_.opened[0].path(), "/service/yarv/manager/privacy-policy/h5");
  EXPECT_EQ(QUrlQuery(launcher_.opened[0]).queryItemValue("lang"), "en");

  CommonAgreementCheckbox withUrl({.agreed = &agreed, .onToggle = {}, .serviceAgreementText = "Terms of Service",
                                   .serviceAgreementUrl = CommonAgreementCheckbox::userAgreementUrl().toString()});
  withUrl.onPolicyTap(0);
  ASSERT_EQ(launcher_.opened.size(), 2u);
  EXPECT_EQ(launcher_.opened[1].path(), "/service/yarv/manager/user-agreement/h5");

  auto* checkbox = box.policyRow()->findChild<QWidget*>(tolm::MPolicyRow::kCheckboxKey);
  ASSERT_NE(checkbox, nullptr);
  QTest::mouseClick(checkbox, Qt::LeftButton);
  agreed.set(true);
  QTest::mouseClick(box.policyRow()->findChild<QWidget*>(tolm::MPolicyRow::kCheckboxKey), Qt::LeftButton);
  EXPECT_EQ(toggles, (std::vector<bool>{true, false}));
  EXPECT_EQ(box.policyRow()->props().policyTexts,
            (std::vector<std::string>{"Terms of Service", "Privacy Policy"}));
}

}  // namespace
}  // namespace app
