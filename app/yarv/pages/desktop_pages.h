// The desktop shell's thin pages: splash, login, manager address and forced MFA.
// Each hosts a shared screen through a body factory and passes it the desktop's
// options; until the shell wires the real screens, placeholders taking the same
// options stand in.
#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/kit/clock.h"
#include "app/kit/observable.h"
#include "app/kit/page_transition.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/modules/login/login_types.h"
#include "app/shared/net/mfa_gate/forced_mfa_mode.h"
#include "app/yarv/pages/desktop_shell_base_view.h"

namespace app {
class CommonLoginController;
}

namespace yarv {

struct DesktopSplashOptions {
  kit::Duration delay = std::chrono::seconds(3);
  QString loginRoute = QStringLiteral("/login");
  QString homeRoute = QStringLiteral("/home");
};

struct DesktopLoginOptions {
  app::CommonLoginConfig config;
  QString invitationCode;
  int contentWidth = 0;
  QString noticeBannerVariant = QStringLiteral("login");
  // The screen's controller, once made and just before it goes.
  std::function<void(app::CommonLoginController&)> onControllerCreated;
  std::function<void(app::CommonLoginController&)> onControllerDispose;
};

// A hosted screen whose content width follows the page.
class HostedScreen : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void setContentWidth(int width) { (void)width; }
  // Null: whole from its first frame; otherwise turns true once it is.
  virtual kit::Observable<bool>* ready() { return nullptr; }
};

// Stand-in for a screen another part of the client brings: shows its name and
// the options it was given.
class ScreenPlaceholder final : public HostedScreen {
 public:
  ScreenPlaceholder(const QString& name, QString options, QWidget* parent = nullptr);
  void setContentWidth(int width) override;
  const QString& options() const { return options_; }
  int contentWidth() const { return contentWidth_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  QString options_;
  int contentWidth_ = -1;
};

class DesktopSplashPage final : public DesktopShellBaseView<appbase::CommonEmptyController> {
 public:
  static std::function<HostedScreen*(const DesktopSplashOptions&)>& bodyFactory();
  explicit DesktopSplashPage(QWidget* parent = nullptr) : DesktopShellBaseView(parent) {}
  DesktopSplashOptions options() const { return {}; }

 protected:
  QWidget* getChild() override;
};

// Comes in once its screen is ready (kit::ReadyGate): the manager's methods and
// notices are in before the page shows.
class DesktopLoginPage final : public DesktopShellBaseView<appbase::CommonEmptyController>, public kit::ReadyGate {
 public:
  static constexpr int kBottomSpace = 40;
  static constexpr int kMaxContentWidth = 310;
  static std::function<HostedScreen*(const DesktopLoginOptions&)>& bodyFactory();
  // The available width less 48, never negative, never above 310.
  static int loginContentWidth(int available);

  explicit DesktopLoginPage(QWidget* parent = nullptr) : DesktopShellBaseView(parent) {}
  ~DesktopLoginPage() override;
  // Made on first use and kept for the page's life.
  const app::CommonLoginConfig& loginConfig();
  HostedScreen* screen() const { return screen_; }
  kit::Observable<bool>* pageReady() override { return screen_ ? screen_->ready() : nullptr; }
  // The login screen's controller alive now; none at first.
  app::CommonLoginController* loginController() const { return controller_; }
  // Holds a newly made controller; forgets one that goes only when it is the
  // one held (an older screen may end after a newer one started).
  void controllerCreated(app::CommonLoginController& controller);
  void controllerDisposing(app::CommonLoginController& controller);

 protected:
  QWidget* getChild() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::optional<app::CommonLoginConfig> config_;
  QPointer<HostedScreen> screen_;
  app::CommonLoginController* controller_ = nullptr;
};

class DesktopConfigManagerPage final : public DesktopShellBaseView<appbase::CommonEmptyController> {
 public:
  static constexpr int kMargin = 24;
  static constexpr int kColumnMaxWidth = 350;
  static constexpr int kLogoArea = 206;
  static constexpr int kLogoSize = 100;
  static std::function<HostedScreen*()>& bodyFactory();

  explicit DesktopConfigManagerPage(QWidget* parent = nullptr) : DesktopShellBaseView(parent) {}
  // Closes this page; default: the root navigator's pop.
  std::function<void()> onBack;
  QWidget* backButton() const { return back_; }
  QWidget* column() const { return column_; }

 protected:
  QWidget* getChild() override;

 private:
  QWidget* back_ = nullptr;
  QWidget* column_ = nullptr;
};

class DesktopForcedMfaPage final : public DesktopShellBaseView<appbase::CommonEmptyController> {
 public:
  static constexpr int kMaxContentWidth = 340;
  static std::function<HostedScreen*(app::ForcedMfaMode)>& bodyFactory();
  // `verify` when the argument is not a mode.
  static app::ForcedMfaMode modeOf(const QVariant& argument);

  explicit DesktopForcedMfaPage(QVariant argument, QWidget* parent = nullptr)
      : DesktopShellBaseView(parent), mode_(modeOf(argument)) {}
  app::ForcedMfaMode mode() const { return mode_; }
  // The page refuses the back action.
  static bool canGoBack() { return false; }
  // The screen's completion: "/home" alone on the root navigator's stack.
  static void complete();

 protected:
  QWidget* getChild() override;

 private:
  app::ForcedMfaMode mode_;
};

// The pages by the names of their state.
using DesktopSplashPageState = DesktopSplashPage;
using DesktopLoginPageState = DesktopLoginPage;
using DesktopForcedMfaPageState = DesktopForcedMfaPage;

}  // namespace yarv
