// The connection screen over the wired connection rig on virtual time, in English,
// with widgets found by their semantics identifiers.
#pragma once

#include <QApplication>
#include <QTest>

#include <memory>

#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/modules/connection/screen/animated_vpn_button.h"
#include "app/shared/modules/connection/screen/card_list_connection_layout.h"
#include "app/shared/modules/connection/screen/common_connection_widget.h"
#include "app/shared/modules/connection/screen/connection_overview_card.h"
#include "tests/app/shared/modules/connection/control/selection_fixture.h"

namespace connection {

// Builds the page on top of the base fixture's rig and gives tests the means to fill its models,
// settle it and find its widgets. The constructor installs the language before anything else, so
// texts resolve in English by the time open() creates the page from config(). Everything reached
// through the page, meaning find(), cards() and pageController(), needs open() first, while
// networks(), select() and settle() also work without a page.
class ScreenFixture : public SelectionFixture {
 public:
  explicit ScreenFixture(bool chinese = false) { useLanguage(chinese); }
  // The page goes first, while the language host and the rig it was given pointers to still exist.
  // The global host pointer is cleared because it refers to a member of this fixture.
  ~ScreenFixture() override {
    page.reset();
    i18n::setLanguageHost(nullptr);
  }

  void useLanguage(bool chinese) {
    const QLocale locale = chinese ? QLocale(QLocale::Chinese, QLocale::China) : QLocale(QLocale::English, QLocale::UnitedStates);
    host.applyLocale(locale);
    i18n::setLanguageHost(&host);
    i18n::translator().registerTables(i18n::Languages::keys());
    i18n::translator().setLocale(locale);
  }

  CommonConnectionConfig config() {
    CommonConnectionConfig config;
    config.vpn = rig.controller;
    config.latency = rig.latency.get();
    config.virtualNetwork = rig.virtualNetwork.get();
    config.traffic = &rig.traffic;
    config.log = rig.log;
    return config;
  }

  void open(int width = 416, int height = 728) {
    page = std::make_unique<CommonConnectionWidget>(QMargins(0, 0, 0, 24), config());
    page->resize(width, height);
    page->show();
    page->activateWindow();
    QApplication::setActiveWindow(page.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
    settle();
  }
  // Runs the loop's pending work before Qt's events, so widget changes posted by that work are
  // handled in the same call.
  void settle() {
    loop.drain();
    QApplication::processEvents();
    // The offscreen platform may drop the activation meanwhile; keys need it.
    if (page && QApplication::activeWindow() != page.get()) QApplication::setActiveWindow(page.get());
  }

  template <typename T = QWidget>
  T* find(const QString& id) const {
    // Searches all descendants by object name; the result is null when the name is absent or its
    // widget is not a T.
    return page->findChild<T*>(id);
  }
  CardListConnectionLayout& cards() const { return *page->cards(); }
  CommonConnectionController& pageController() const { return *page->controller(); }

  // Networks into the model as a loaded list would be.
  void networks(std::vector<NetworkInfo> list) { rig.virtualNetwork->networkList.assign(std::move(list)); }
  void select(const NetworkInfo& network, std::vector<ServiceNodeInfo> nodes, bool loaded = true) {
    VpnConnectionController::setNetwork(c().selectedNetwork, network);
    c().serviceNodeList.assign(std::move(nodes));
    c().serviceNodeListLoaded.set(loaded);
  }

  i18n::MemoryLanguageHost host;
  std::unique_ptr<CommonConnectionWidget> page;
};

}  // namespace connection
