// A shown window with a navigator (for dialogs and toasts) on top of the manager
// fixture, the application's translation tables, and a registered manager
// configuration.
#pragma once

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "tests/app/shared/net/feedback/manager_fixture.h"

namespace app::testing {

// Tests each descendant with dynamic_cast rather than asking findChildren for T, so it also finds
// classes without Q_OBJECT. The root itself is not searched.
template <typename T>
std::vector<T*> allOf(const QObject* root) {
  std::vector<T*> found;
  for (QObject* object : root->findChildren<QObject*>())
    if (auto* typed = dynamic_cast<T*>(object)) found.push_back(typed);
  return found;
}

// Gives a void task a result, so that await() and into() have a value to report when it ends.
inline kit::Task<bool> finished(kit::Task<void> task) {
  co_await task;
  co_return true;
}

class FeedbackWindowFixture : public ManagerFixture {
 protected:
  void SetUp() override {
    i18n::translator().registerTables(i18n::Languages::keys());
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    window = std::make_unique<QWidget>();
    window->resize(720, 900);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    host = new QStackedWidget(window.get());
    layout->addWidget(host);
    navigator = std::make_unique<kit::Navigator>(host);
    // `page` is filled in by the route's factory, so it is null until the push below has run it.
    navigator->define("/start", [this](const QVariant&) { return page = new QWidget; });
    auto first = navigator->push("/start");
    appui::setRootNavigator(navigator.get(), window.get());
    window->show();
    loop.drain();
    config = kit::Locator::instance().put(std::make_shared<ManagerConfig>());
    manager.setSessionChecks(true);
    signIn();
    ASSERT_TRUE(join());
    // Forgets the calls made by signing in and joining, so tests count only their own.
    manager.clearCalls();
  }

  // The toast and overlay go while their window still exists, and the root navigator is unset
  // before the object it points to is destroyed. The last drain runs what the teardown left
  // queued.
  void TearDown() override {
    kit::Locator::instance().remove<ManagerConfig>({}, true);
    appui::LoadingOverlay::hide();
    delete appui::currentFeedbackToast();
    appui::setRootNavigator(nullptr, nullptr);
    navigator.reset();
    window.reset();
    loop.drain();
  }

  QString toastText() const {
    auto* toast = appui::currentFeedbackToast();
    return toast != nullptr ? toast->label()->text() : QString();
  }

  // Closed dialogs can linger in the widget tree, so they are skipped. Returns null when no open
  // dialog holds a D.
  template <typename D>
  D* shownDialog() const {
    for (auto* host : allOf<appui::MModalDialog>(window.get()))
      if (!host->isClosed())
        for (auto* d : allOf<D>(host)) return d;
    return nullptr;
  }

  std::unique_ptr<QWidget> window;
  QStackedWidget* host = nullptr;
  QWidget* page = nullptr;
  std::unique_ptr<kit::Navigator> navigator;
  std::shared_ptr<ManagerConfig> config;
};

}  // namespace app::testing
