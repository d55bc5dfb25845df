// The plug-ins of the orbelan program, registered as the program does it, with the
// application's own tunnel channel on the other side: the application's calls get
// the tunnel plug-in's answers, and a root session with nothing listening starts
// the service program and records it in the runner's runtime folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"
#include "platform/process_tracker/process_tracker.h"
#include "plugins/tunnel/service_requests.h"
#include "runner/orbelan/orbelan_plugins.h"
#include "tests/support/kit/virtual_loop.h"
#include "ui_engine/channels/method_channel.h"

namespace {

using namespace std::chrono_literals;
using uiengine::Value;
using uiengine::ValueMap;

class OrbelanPlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Nothing listens here, and what gets started is recorded under the temporary folder.
    ::setenv("ORBELAN_TUNNEL_SOCKET", path("svc.sock").c_str(), 1);
    ::setenv("ORBELAN_RUNNER_RUNTIME_DIR", path("runtime").c_str(), 1);
    ::setenv("ORBELAN_TUNNELSVC_PROGRAM", path("service.sh").c_str(), 1);
    uiengine::BinaryMessenger::link(runner_, application_);
  }

  void TearDown() override {
    registry_.reset();
    loop_.drain();
    platform::makeProcessTracker(recordPath())->stopAll(1s);
    for (const char* name : {"ORBELAN_TUNNEL_SOCKET", "ORBELAN_RUNNER_RUNTIME_DIR", "ORBELAN_TUNNELSVC_PROGRAM"})
      ::unsetenv(name);
  }

  void registerAsTheProgramDoes() {
    registry_ = std::make_unique<uiengine::PluginRegistry>(runner_);
    runner::registerOrbelanPlugins(*registry_);
  }

  std::string path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)).toStdString(); }
  std::string recordPath() const { return path("runtime") + "/tunnel-service.pids"; }

  template <typename T>
  yarv::TunnelCall<T> run(QCoro::Task<yarv::TunnelCall<T>> task) {
    auto result = loop_.run(std::move(task));
    EXPECT_TRUE(result.has_value());
    return result.value_or(yarv::TunnelCall<T>{});
  }

  QTemporaryDir dir_;
  testsupport::VirtualLoop loop_;
  uiengine::BinaryMessenger runner_;
  uiengine::BinaryMessenger application_;
  std::unique_ptr<uiengine::PluginRegistry> registry_;
  yarv::TunnelPluginChannel channel_{&application_};
};

TEST_F(OrbelanPlugins, TheApplicationsTunnelCallsGetThePluginsAnswersAndStartNothing) {
  registerAsTheProgramDoes();
  EXPECT_TRUE(registry_->hasPlugin("tunnel_plugin"));

  auto state = run(channel_.getState());
  ASSERT_FALSE(state.error) << state.error->code << " " << state.error->message;
  ASSERT_TRUE(state.value.contains("state") && state.value.contains("generation"));
  EXPECT_EQ(*state.value.find("state"), Value("idle"));
  EXPECT_EQ(*state.value.find("generation"), Value(std::int64_t{0}));

  auto stage = run(channel_.stage());
  ASSERT_FALSE(stage.error) << stage.error->code;
  EXPECT_EQ(stage.value, yarv::VpnStage::disconnected);

  // The logging switch goes by its own channel.
  std::optional<uiengine::MethodResult> logged;
  uiengine::MethodChannel(application_, yarv::tunnelLogChannelName())
      .invokeMethod("setLoggingEnabled", Value(ValueMap{{"enabled", Value(false)}}),
                    [&logged](uiengine::MethodResult result) { logged = std::move(result); });
  loop_.drain();
  ASSERT_TRUE(logged.has_value());
  EXPECT_TRUE(logged->ok()) << logged->error().code;

  EXPECT_FALSE(QFile::exists(QString::fromStdString(recordPath())));
}

TEST_F(OrbelanPlugins, ARootSessionStartsTheServiceProgramAndRecordsItInTheRuntimeFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may start the tunnel service";
  // Stands in for tunnelsvc: says how it was called and stays, listening nowhere.
  QFile script(QString::fromStdString(path("service.sh")));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/bin/sh\necho \"$@\" > \"$0.args\"\nexec sleep 60\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  registerAsTheProgramDoes();

  // A call that needs the service: it starts, never listens, and the wait ends.
  auto key = run(channel_.sshGetPublicKey());
  ASSERT_TRUE(key.error.has_value());
  EXPECT_EQ(key.error->code, tunnelplugin::kStartFailedCode) << key.error->message;

  QFile args(QString::fromStdString(path("service.sh") + ".args"));
  QDeadlineTimer deadline(10s);
  while (!args.exists() && !deadline.hasExpired()) QThread::msleep(10);
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  EXPECT_EQ(args.readAll().trimmed(), "--console");
  auto tracker = platform::makeProcessTracker(recordPath());
  EXPECT_EQ(tracker->tracked().size(), 1u);
  EXPECT_EQ(tracker->stopAll(1s), 1);
}

TEST_F(OrbelanPlugins, AServiceProgramOthersCanChangeIsNotStartedAndTheCallSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may start the tunnel service";
  QFile script(QString::fromStdString(path("service.sh")));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/bin/sh\necho \"$@\" > \"$0.args\"\nexec sleep 60\n");
  script.close();
  // Group-writable: anyone in the group could put code there that root would run.
  ASSERT_EQ(::chmod(path("service.sh").c_str(), 0775), 0);
  registerAsTheProgramDoes();

  auto key = run(channel_.sshGetPublicKey());
  ASSERT_TRUE(key.error.has_value());
  EXPECT_EQ(key.error->code, tunnelplugin::kStartFailedCode);
  EXPECT_EQ(key.error->message, "cannot start the tunnel service: refusing to run " + path("service.sh") +
                                    " as root: " + path("service.sh") +
                                    " can be written by group or others (mode 0775); it must belong to root and be "
                                    "writable by root only, and so must every folder above it");
  QThread::msleep(200);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path("service.sh") + ".args")));
  EXPECT_TRUE(platform::makeProcessTracker(recordPath())->tracked().empty());
}

}  // namespace
