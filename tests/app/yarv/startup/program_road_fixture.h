// The started application with the test manager and the runner's side of the
// tunnel plug-in: the fixture of the tests that walk the program's own roads.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/kit/navigator.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "tests/app/yarv/startup/desktop_start_fixture.h"
#include "tests/support/fake_plugin/fake_plugin.h"
#include "tests/support/test_manager/test_manager.h"

namespace testsupport {

class ProgramRoadTest : public DesktopStartTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(manager.start(&error)) << error;
  }
  // The application goes before the manager and the plug-in it talks to.
  void TearDown() override {
    settle();
    stop();
  }

  bool atHome() {
    return root && root->navigator().currentRoute() == "/home" && plugin.callCount("initialize") >= 1;
  }

  testmanager::TestManager manager;
  FakePlugin plugin{runner, yarv::wgcontrolChannelName()};
};

}  // namespace testsupport
