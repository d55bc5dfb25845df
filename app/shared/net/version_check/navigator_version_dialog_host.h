#pragma once

// The version dialogs on the application's navigator: the dialog opens one turn
// after the check (the page in front settles first), as a modal route that only the
// dismissible scene lets a barrier tap or Escape close. Dismissal times and the
// reminder preference live in the sign-in storage.

#include "app/shared/net/version_check/url_launcher.h"
#include "app/shared/net/version_check/version_checker.h"

#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace appui {
class MModalDialog;
}

namespace orbelan::net {

class GrpcClient;
class VersionDialog;

class NavigatorVersionDialogHost final : public VersionDialogHost {
 public:
  struct Dependencies {
    // Where the navigator is looked up; null: the root navigator.
    QWidget* context = nullptr;
    std::shared_ptr<UrlLauncher> launcher;
    // Signs the user out with reason and type versionIncompatible (required).
    std::function<void()> logoutVersionIncompatible;
    // Shuts the manager channel down and removes the stored session (required;
    // leaveManagerAction).
    std::function<void()> leaveManager;
    // Opens a named page; unset: a push on the navigator.
    std::function<void(const std::string&)> navigate;
  };

  explicit NavigatorVersionDialogHost(Dependencies dependencies);

  // The checker whose buttons the dialog runs; it owns this host, so it is held weakly.
  void bindChecker(std::weak_ptr<VersionChecker> checker) { checker_ = std::move(checker); }

  std::string currentRoute() const override;
  std::string previousRoute() const override;
  bool dialogOpen() const override;
  void openDialog(VersionDialogScene scene) override;
  void popDialog() override;
  void popRoute() override;
  void navigateTo(const std::string& route) override;
  bool shouldShowVersionUpdate() const override;
  void storeDismissalTime() override;
  void openUrl(const std::string& url) override;
  void logoutVersionIncompatible() override;
  void leaveManager() override;

  // The open dialog's card, for tests and automation; null when none is open.
  VersionDialog* openCard() const;

 private:
  void show(VersionDialogScene scene);
  void secondary(VersionDialogScene scene);
  void primary(VersionDialogScene scene);

  Dependencies deps_;
  std::weak_ptr<VersionChecker> checker_;
  QPointer<QWidget> dialog_;  // the MModalDialog of the open dialog
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The production "leave the manager": the channel shut down, then the stored
// session removed; neither is awaited by the dialog.
std::function<void()> leaveManagerAction(GrpcClient& client);

// The production sign-out of "switch manager" on the home page: the application's
// logout sequence with reason and type versionIncompatible, not awaited.
std::function<void()> logoutVersionIncompatibleAction();

// Builds the checker and its navigator host, bound to each other.
std::shared_ptr<VersionChecker> makeVersionChecker(NavigatorVersionDialogHost::Dependencies dependencies,
                                                   std::string websiteUrl);

}  // namespace orbelan::net
