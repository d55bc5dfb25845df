// Plug-in registration by name.
#include "ui_engine/channels/plugin_registry.h"

#include <gtest/gtest.h>

namespace uiengine {
namespace {

// Counts its live instances in an int owned by the test, so the count can still be read after the
// plug-in is destroyed.
struct CountingPlugin : Plugin {
  explicit CountingPlugin(int& alive) : alive(alive) { ++alive; }
  ~CountingPlugin() override { --alive; }
  int& alive;
};

TEST(PluginRegistry, HandsOutOneRegistrarPerNameAndKeepsPluginsAlive) {
  BinaryMessenger messenger;
  int alive = 0;
  {
    PluginRegistry registry(messenger);
    auto& frame = registry.registrarFor("window_frame");
    auto& tunnel = registry.registrarFor("tunnel_plugin");
    EXPECT_EQ(&registry.registrarFor("window_frame"), &frame);
    EXPECT_EQ(&tunnel.messenger(), &messenger);
    EXPECT_EQ(tunnel.name(), "tunnel_plugin");
    tunnel.addPlugin(std::make_unique<CountingPlugin>(alive));
    EXPECT_EQ(alive, 1);
    EXPECT_TRUE(registry.hasPlugin("tunnel_plugin"));
    EXPECT_FALSE(registry.hasPlugin("tray"));
    // Names come in order of first request. The repeated window_frame lookup adds no entry, and a
    // registrar without a plug-in is listed too.
    EXPECT_EQ(registry.pluginNames(), (std::vector<std::string>{"window_frame", "tunnel_plugin"}));
  }
  // The registry owned the plug-in and destroyed it at the end of the scope.
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace uiengine
