/*
 * Puts the checker's decisions on screen and carries the user's answers back to it. openDialog
 * posts show to the loop; show places a VersionDialog in a modal whose buttons run secondary and
 * primary. Those call the checker, which calls this host again to close the dialog, change the
 * page or open the website. The buttons have no effect until bindChecker has run, and posted work
 * and dialog callbacks test alive_ before they touch the host.
 */
#include "app/shared/net/version_check/navigator_version_dialog_host.h"

#include <QEvent>
#include <QKeyEvent>

#include "app/kit/loop.h"
#include "app/kit/require.h"
#include "app/kit/navigator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/shared/net/version_check/version_dialog.h"

namespace orbelan::net {
namespace {

// Keeps Escape from closing a dialog that must not be dismissed.
class EscapeGuard final : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Returning true swallows the event before the watched widget sees it; everything except an
  // Escape key press passes through.
  bool eventFilter(QObject*, QEvent* event) override {
    return event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
  }
};

kit::Task<void> leave(GrpcClient* client) {
  auto closing = client->shutdown();
  co_await closing;
  auto removing = app::UserLoginStorage::removeAll();
  co_await removing;
}

}  // namespace

// These two actions are demanded up front because the methods below call them without a test.
// launcher and navigate are tested at each use and may stay unset.
NavigatorVersionDialogHost::NavigatorVersionDialogHost(Dependencies dependencies) : deps_(std::move(dependencies)) {
  kit::requireCollaborator(deps_.logoutVersionIncompatible != nullptr, "NavigatorVersionDialogHost",
                           "logoutVersionIncompatible");
  kit::requireCollaborator(deps_.leaveManager != nullptr, "NavigatorVersionDialogHost", "leaveManager");
}

// An empty result stands for "no navigator" and equals none of the routes the checker compares
// with, so it takes the paths for an unknown page.
std::string NavigatorVersionDialogHost::currentRoute() const {
  kit::Navigator* navigator = appui::navigatorOf(deps_.context);
  return navigator ? navigator->currentRoute().toStdString() : std::string();
}

std::string NavigatorVersionDialogHost::previousRoute() const {
  kit::Navigator* navigator = appui::navigatorOf(deps_.context);
  return navigator ? navigator->previousRoute().toStdString() : std::string();
}

// Two states count as not open: the widget is deleted, which nulls the QPointer, or it still
// exists but has already been closed.
bool NavigatorVersionDialogHost::dialogOpen() const {
  auto* host = dynamic_cast<appui::MModalDialog*>(dialog_.data());
  return host != nullptr && !host->isClosed();
}

VersionDialog* NavigatorVersionDialogHost::openCard() const {
  auto* host = dynamic_cast<appui::MModalDialog*>(dialog_.data());
  return host != nullptr && !host->isClosed() ? dynamic_cast<VersionDialog*>(host->child()) : nullptr;
}

void NavigatorVersionDialogHost::openDialog(VersionDialogScene scene) {
  // The check answers the join at once; the dialog follows once the page in front settled.
  std::weak_ptr<bool> alive = alive_;
  // The lambda may run after the host is destroyed. alive_ dies with the host, so lock() then
  // yields null and the captured this is not used.
  kit::post([this, alive, scene] {
    if (alive.lock()) show(scene);
  });
}

void NavigatorVersionDialogHost::show(VersionDialogScene scene) {
  if (dialogOpen()) {
    popDialog();  // one version dialog at a time; the newer verdict wins
  }
  const bool dismissible = VersionDialogActions{scene}.dismissible();
  std::weak_ptr<bool> alive = alive_;
  appui::ShowModalOptions options;
  options.barrierDismissible = dismissible;
  options.semanticIdentifier = QStringLiteral("common.version.dialog");
  if (dismissible) {
    // A barrier tap or Escape: the reminder rests for two days as after "cancel".
    options.onCancel = [this, alive] {
      if (alive.lock()) storeDismissalTime();
    };
  }
  // Read right after showMModal, so the builder has to run during that call; it captures this
  // local by reference and must not be kept for later. If it did not run, content stays null and
  // dialog_ ends up empty.
  QWidget* content = nullptr;
  auto builder = [this, alive, scene, &content](QWidget*) -> QWidget* {
    content = new VersionDialog({.scene = scene,
                                 .onSecondary = [this, alive, scene] { if (alive.lock()) secondary(scene); },
                                 .onPrimary = [this, alive, scene] { if (alive.lock()) primary(scene); }});
    return content;
  };
  auto route = appui::showMModal(builder, deps_.context, std::move(options));
  // dialogOpen, openCard and popDialog cast this widget to MModalDialog, so they depend on the
  // card being a direct child of the modal.
  QWidget* host = content != nullptr ? content->parentWidget() : nullptr;
  dialog_ = host;
  if (host == nullptr) {
    return;
  }
  host->setProperty("semanticsValue", QString::fromLatin1(semanticsValue(scene)));
  host->setAccessibleDescription(QString::fromLatin1(semanticsValue(scene)));
  if (!dismissible) {
    // The guard is a child of the widget it filters and is deleted along with it.
    host->installEventFilter(new EscapeGuard(host));
  }
}

// Locking also keeps the checker, and through it this host, alive until the handler returns, even
// if the handler drops the last other owner.
void NavigatorVersionDialogHost::secondary(VersionDialogScene scene) {
  if (auto checker = checker_.lock()) checker->handleCancel(scene);
}

void NavigatorVersionDialogHost::primary(VersionDialogScene scene) {
  if (auto checker = checker_.lock()) checker->openVersionActionPage(scene);
}

void NavigatorVersionDialogHost::popDialog() {
  if (auto* host = dynamic_cast<appui::MModalDialog*>(dialog_.data()); host != nullptr && !host->isClosed()) {
    host->close(QVariant(true));  // closed by its own buttons: no second dismissal
  }
  // Cleared right after the close request, so dialogOpen answers false at once and show can open
  // the next dialog.
  dialog_.clear();
}

void NavigatorVersionDialogHost::popRoute() { appui::popRoute(deps_.context); }

void NavigatorVersionDialogHost::navigateTo(const std::string& route) {
  if (deps_.navigate) {
    deps_.navigate(route);
    return;
  }
  if (kit::Navigator* navigator = appui::navigatorOf(deps_.context)) {
    auto pushed = navigator->push(QString::fromStdString(route));
  }
}

bool NavigatorVersionDialogHost::shouldShowVersionUpdate() const {
  return app::UserLoginStorage::shouldShowVersionUpdate();
}

void NavigatorVersionDialogHost::storeDismissalTime() { app::UserLoginStorage::setVersionIgnoreTimestamp(); }

void NavigatorVersionDialogHost::openUrl(const std::string& url) {
  if (deps_.launcher) deps_.launcher->open(url);
}

void NavigatorVersionDialogHost::logoutVersionIncompatible() { deps_.logoutVersionIncompatible(); }

void NavigatorVersionDialogHost::leaveManager() { deps_.leaveManager(); }

// Holds the client by reference: it must outlive the returned function and the shutdown that a
// call starts.
std::function<void()> leaveManagerAction(GrpcClient& client) {
  return [&client] { auto running = leave(&client); };
}

std::function<void()> logoutVersionIncompatibleAction() {
  return [] {
    auto running =
        app::BaseLogoutHandler::logout(app::LogoutReason::versionIncompatible, app::LogoutType::versionIncompatible);
  };
}

// The checker needs the host at construction and the host learns of the checker afterwards, hence
// this order. Since the link back is weak, the returned pointer owns the pair without a cycle.
std::shared_ptr<VersionChecker> makeVersionChecker(NavigatorVersionDialogHost::Dependencies dependencies,
                                                   std::string websiteUrl) {
  auto host = std::make_shared<NavigatorVersionDialogHost>(std::move(dependencies));
  auto checker = std::make_shared<VersionChecker>(host, std::move(websiteUrl));
  host->bindChecker(checker);
  return checker;
}

}  // namespace orbelan::net
