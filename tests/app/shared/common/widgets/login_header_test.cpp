/*
 * Exercises the login page's header, with its manager address and insecure connection warning, and
 * the agreement row with its two links. The fixture puts a navigator with a "/login" page into a
 * real window and replaces the URL launcher, so dialogs have somewhere to open and links are
 * recorded rather than opened. Tests drive the widgets through observables they own, then read the
 * state back. Dialogs are looked for only after the event loop has been drained. The launcher and
 * the root navigator are global, so each test installs them in SetUp and clears them in TearDown.
 */
#include <QTest>
#include <QLabel>
#include <QUrlQuery>

#include "app/component_kit/components/mpolicy_row/m_policy_row.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/widgets/login_header/common_agreement_checkbox.h"
#include "app/shared/common/widgets/login_header/login_top_logo.h"
#include "app/shared/common/widgets/login_header/security_warning_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/widgets/login_header/url_launcher.h"
#include "app/kit/navigator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "widget_fixture.h"

#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace app {
namespace {

// Takes the place of the real launcher: keeps the addresses in the order they were asked for and
// returns `answer` to the caller as the result.
struct RecordingLauncher : UrlLauncher {
  std::vector<QUrl> opened;
  bool answer = true;  // false: no application took the address
  bool open(const QUrl& url) override {
    opened.push_back(url);
    return answer;
  }
};

class LoginHeaderTest : public testing::WidgetFixture {
 protected:
  void SetUp() override {
    WidgetFixture::SetUp();
    i18n::translator().registerTables(i18n::Languages::keys());
    // English is fixed here, whatever the machine's locale, since several tests compare English
    // text.
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setUrlLauncher(&launcher_);
    // A window with a navigator: the warning dialog opens on it.
    window_ = std::make_unique<QWidget>();
    window_->resize(480, 400);
    auto* column = new QVBoxLayout(window_.get());
    column->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(window_.get());
    column->addWidget(pages_);
    navigator_ = std::make_unique<kit::Navigator>(pages_);
    // The route has to be defined before it is pushed. Its page is a bare widget, so a test that
    // shows something on it adds a layout first.
    navigator_->define("/login", [](const QVariant&) { return new QWidget; });
    auto first = navigator_->push("/login");
    appui::setRootNavigator(navigator_.get(), window_.get());
    window_->show();
    loop_.drain();
  }
  // The globals hold plain pointers to members of this fixture, so they are cleared before those
  // members go. The navigator is released ahead of the window because it works on `pages_`, which
  // the window owns.
  void TearDown() override {
    setUrlLauncher(nullptr);
    appui::setRootNavigator(nullptr, nullptr);
    navigator_.reset();
    window_.reset();
    WidgetFixture::TearDown();
  }
  // The open warning dialog, null when none is open.
  appui::MModalDialog* warningDialog() const {
    for (auto* dialog : window_->findChildren<QWidget*>("login.security.dialog")) {
      auto* modal = dynamic_cast<appui::MModalDialog*>(dialog);
      // A dialog that has been closed can still be found among the window's children, so being
      // found is not enough to count as open.
      if (modal != nullptr && !modal->isClosed()) return modal;
    }
    return nullptr;
  }
  RecordingLauncher launcher_;
  std::unique_ptr<QWidget> window_;
  QStackedWidget* pages_ = nullptr;
  std::unique_ptr<kit::Navigator> navigator_;
};

TEST_F(LoginHeaderTest, HeaderStatesByTlsAndAddress) {
  kit::Observable<QString> address{"10.0.0.5:7926"};
  kit::Observable<bool> tls{false};
  int opens = 0;
  auto* header = new LoginTopLogo({.managerAddress = &address, .useTls = &tls, .onOpenConfig = [&] { ++opens; }});
  pages_->currentWidget()->setLayout(new QVBoxLayout);
  pages_->currentWidget()->layout()->addWidget(header);
  loop_.drain();
  // Only the host is shown; the port 7926 is dropped.
  EXPECT_EQ(header->addressText(), "10.0.0.5");
  EXPECT_TRUE(header->showsWarning());
  EXPECT_TRUE(header->warningIcon()->isVisible());
  EXPECT_EQ(header->addressColor(), tolm::TolmColorFg{}.danger());
  QTest::mouseClick(header->warningIcon(), Qt::LeftButton);
  loop_.drain();
  ASSERT_NE(warningDialog(), nullptr);
  auto* confirm = warningDialog()->findChild<QPushButton*>("login.security.dialog.confirm");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text(), i18n::tr("know"));
  QTest::mouseClick(confirm, Qt::LeftButton);
  loop_.drain();
  EXPECT_EQ(warningDialog(), nullptr) << "the button closes the warning";

  header->onWarningTap();
  loop_.drain();
  ASSERT_NE(warningDialog(), nullptr);
  auto* barrier = window_->findChild<QWidget*>("kit.modal.barrier");
  ASSERT_NE(barrier, nullptr);
  // The corner of the barrier, away from the dialog itself.
  QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(2, 2));
  loop_.drain();
  EXPECT_EQ(warningDialog(), nullptr) << "a tap outside closes it";
  // Closing the dialog must not also pop the page beneath it.
  EXPECT_EQ(navigator_->currentRoute(), "/login") << "and only the dialog";

  tls.set(true);
  EXPECT_FALSE(header->warningIcon()->isVisible());
  EXPECT_EQ(header->addressColor(), tolm::TolmColorFg{}.auxiliary());
  header->onWarningTap();  // checks again when it fires
  loop_.drain();
  EXPECT_EQ(warningDialog(), nullptr);

  tls.set(false);
  // With TLS off but no address there is no connection to warn about: the entry shows the prompt
  // to configure one, in the ordinary colour.
  address.set("");
  EXPECT_EQ(header->addressText(), i18n::tr("configYarvAddress"));
  EXPECT_FALSE(header->showsWarning());
  EXPECT_EQ(header->addressColor(), tolm::TolmColorFg{}.auxiliary());

  QTest::mouseClick(header->addressEntry(), Qt::LeftButton);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(header->addressEntry()->objectName(), "login.manager.switch");
}

TEST_F(LoginHeaderTest, LongInsecureAddressStaysInsideTheHeader) {
  kit::Observable<QString> address{"a-very-long-manager-host-name.branch-office.example.com:7926"};
  kit::Observable<bool> tls{false};
  // 420 has room for the whole host, while 244 and 120 force it to be shortened. The icon and the
  // entry must stay apart and inside the header at all three widths.
  const struct {
    int width;
    bool shortened;
  } cases[] = {{244, true}, {420, false}, {120, true}};
  for (const auto& [width, shortened] : cases) {
    SCOPED_TRACE(width);
    LoginTopLogo header({.managerAddress = &address, .useTls = &tls});
    header.resize(width, 130);
    header.show();
    loop_.drain();
    // Both rectangles are mapped into the header's coordinates, since a widget's own geometry is
    // relative to its direct parent.
    const QRect icon(header.warningIcon()->mapTo(&header, QPoint(0, 0)), header.warningIcon()->size());
    const QRect entry(header.addressEntry()->mapTo(&header, QPoint(0, 0)), header.addressEntry()->size());
    EXPECT_GE(icon.left(), 0);
    // QRect::right() is the last pixel inside the rectangle, so a header 244 wide ends at 243.
    EXPECT_LE(entry.right(), width - 1);
    EXPECT_LT(icon.right(), entry.left());
    // A shortened host keeps the full one as a tip.
    EXPECT_EQ(header.addressEntry()->toolTip().isEmpty(), !shortened);
  }
}

TEST_F(LoginHeaderTest, ConsentSentenceFollowsTheLanguage) {
  AppVersionStorage::setLanguage("en");
  EXPECT_TRUE(CommonAgreementCheckbox::isEnglishLocale());
  EXPECT_EQ(CommonAgreementCheckbox::consentSentence("Terms of Service"),
            "I have read and agree to Terms of Service and Privacy Policy");

  AppVersionStorage::setLanguage("system");
  // The system locale is Traditional Chinese and the translator's is zh-CN. The expected sentence
  // is in Simplified characters, matching the translator.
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
  // Index 0 is the service agreement and 1 the privacy policy, whose address does not depend on
  // the props.
  box.onPolicyTap(1);  // the privacy policy opens all the same
  ASSERT_EQ(launcher_.opened.size(), 1u);
  EXPECT_EQ(launcher_.opened[0].path(), "/service/yarv/manager/privacy-policy/h5");
  EXPECT_EQ(QUrlQuery(launcher_.opened[0]).queryItemValue("lang"), "en");

  CommonAgreementCheckbox withUrl({.agreed = &agreed, .onToggle = {}, .serviceAgreementText = "Terms of Service",
                                   .serviceAgreementUrl = CommonAgreementCheckbox::userAgreementUrl().toString()});
  withUrl.onPolicyTap(0);
  ASSERT_EQ(launcher_.opened.size(), 2u);
  EXPECT_EQ(launcher_.opened[1].path(), "/service/yarv/manager/user-agreement/h5");

  auto* checkbox = box.policyRow()->findChild<QWidget*>(QStringLiteral("login.agreement.checkbox"));
  ASSERT_NE(checkbox, nullptr);
  QTest::mouseClick(checkbox, Qt::LeftButton);
  // `onToggle` only records here, so the test itself applies the new value. The second click then
  // reports the opposite, false.
  agreed.set(true);
  // The checkbox is looked up again rather than reusing the earlier pointer, which may not survive
  // an update of the row.
  QTest::mouseClick(box.policyRow()->findChild<QWidget*>(QStringLiteral("login.agreement.checkbox")), Qt::LeftButton);
  EXPECT_EQ(toggles, (std::vector<bool>{true, false}));
  EXPECT_EQ(box.policyRow()->props().policyTexts,
            (std::vector<std::string>{"Terms of Service", "Privacy Policy"}));
}

// With no application to open web pages, a link says the page could not be opened
// and names its address; an opened page says nothing.
TEST_F(LoginHeaderTest, ALinkNoApplicationOpensNamesItsAddress) {
  AppVersionStorage::setLanguage("en");
  kit::Observable<bool> agreed{false};
  CommonAgreementCheckbox box({.agreed = &agreed, .onToggle = {}, .serviceAgreementText = "User Agreement",
                               .serviceAgreementUrl = CommonAgreementCheckbox::userAgreementUrl().toString()});
  // An absent or hidden toast reads as empty text, so "nothing was said" can be compared like any
  // other message.
  const auto toastText = [] {
    auto* toast = appui::currentFeedbackToast();
    return toast != nullptr && toast->isVisible() ? toast->label()->text() : QString();
  };
  box.onPolicyTap(1);
  EXPECT_EQ(toastText(), QString());
  launcher_.answer = false;
  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    // Removes the toast of the previous round, so its text can't be taken for this link's. In the
    // first round there may be none, and deleting null does nothing.
    delete appui::currentFeedbackToast();
    box.onPolicyTap(index);
    // The address comes from what the launcher was given, so the message must name exactly the
    // page that failed to open.
    const QString address = launcher_.opened.back().toDisplayString();
    EXPECT_TRUE(address.startsWith("https://")) << address.toStdString();
    EXPECT_EQ(toastText(), "The page could not be opened. Open " + address + " in a web browser.");
  }
  // The toast is reached through a global function, so the last one is removed before the next
  // test runs.
  delete appui::currentFeedbackToast();
}

}  // namespace
}  // namespace app
