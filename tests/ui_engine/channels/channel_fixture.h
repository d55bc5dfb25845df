// A linked runner side and application side on this thread's event loop.
#pragma once

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>

#include "ui_engine/channels/binary_messenger.h"

namespace uiengine {

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "ui_engine_channels_test";
      static char* argv[] = {name, nullptr};
      app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    BinaryMessenger::link(runner, application);
  }

  // Runs what the loop has queued, including what that queues in turn.
  static void drain() {
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::sendPostedEvents();
    }
  }

  std::unique_ptr<QCoreApplication> app_;
  BinaryMessenger runner;
  BinaryMessenger application;
};

}  // namespace uiengine
