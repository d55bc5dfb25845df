/*
 * Gives widget tests an open store in a temporary directory with secrets in memory, and takes
 * everything down in reverse, draining the virtual loop first so that its remaining work still
 * finds the store open.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "platform/system_locale/system_locale.h"
#include "tests/support/kit/virtual_loop.h"

namespace app::testing {

// An open store, a fixed device locale and the loop on virtual time.
class WidgetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QCoro::waitFor(AppStorage::open(dir_.path(), std::make_shared<platform::InMemorySecretStore>()));
    platform::setSystemLocaleProvider(&system_);
  }
  void TearDown() override {
    loop_.drain();
    // The provider is a member of this fixture, so the pointer must not outlive it.
    platform::setSystemLocaleProvider(nullptr);
    AppStorage::close();
  }

  QTemporaryDir dir_;
  platform::FixedSystemLocaleProvider system_{QLocale(QLocale::English, QLocale::UnitedStates)};
  testsupport::VirtualLoop loop_;
};

}  // namespace app::testing
