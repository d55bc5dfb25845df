// A shown window with a stacked page host and a navigator, registered as the
// application's window and root navigator, on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/kit/navigator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "tests/support/kit/virtual_loop.h"

namespace testsupport {

// Widgets of a class without Q_OBJECT are found by dynamic_cast, not findChildren<T*>.
template <typename T>
std::vector<T*> allOf(const QObject* root) {
  // Searches the whole tree below root, not only direct children. The root object itself is not
  // part of the result.
  std::vector<T*> found;
  for (QObject* object : root->findChildren<QObject*>()) {
    if (auto* typed = dynamic_cast<T*>(object)) found.push_back(typed);
  }
  return found;
}

template <typename T>
T* firstOf(const QObject* root) {
  auto found = allOf<T>(root);
  // Answers null when nothing matches, so a test should check the pointer before using it.
  return found.empty() ? nullptr : found.front();
}

// A test starts on "/start" with the window shown and pending work done. A derived fixture that
// overrides SetUp or TearDown has to call these.
class AppWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(800, 600);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    host = new QStackedWidget(window.get());
    layout->addWidget(host);
    navigator = std::make_unique<kit::Navigator>(host);
    navigator->define("/start", [](const QVariant&) { return new QWidget; });
    navigator->define("/home", [](const QVariant&) { return new QWidget; });
    // Keeps the arguments of the latest push so that a test can read what the code under test
    // handed to the route.
    navigator->define("/next", [this](const QVariant& arguments) {
      pushedArguments = arguments;
      return new QWidget;
    });
    auto first = navigator->push("/start");
    appui::setRootNavigator(navigator.get(), window.get());
    window->show();
    loop.drain();
  }

  void TearDown() override {
    // Overlay and toast are process-wide, so they go first, while the window still exists.
    appui::LoadingOverlay::hide();
    delete appui::currentFeedbackToast();
    // The global pointers are withdrawn before their objects are freed, and the navigator is freed
    // before the window, which owns the host it works on.
    appui::setRootNavigator(nullptr, nullptr);
    navigator.reset();
    window.reset();
    loop.drain();
  }

  // Declared first and so destroyed last: the other members may still have work on the loop when
  // they go.
  VirtualLoop loop;
  std::unique_ptr<QWidget> window;
  QStackedWidget* host = nullptr;
  std::unique_ptr<kit::Navigator> navigator;
  QVariant pushedArguments;
};

}  // namespace testsupport
