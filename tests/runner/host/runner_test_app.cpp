// A small program that runs the runner with a stand-in application: it asks for the
// launch link with startListening and prints each "onUri", so that tests and the
// hand-over benchmark can watch links arrive across two real processes.
//
// Output lines: "startListening: <link>|null", "onUri: <link>", "arguments: a|b",
// "ready", "hidden", "shown". Environment: RUNNER_TEST_LISTEN_WHEN (a file: wait for
// it before startListening), RUNNER_TEST_HIDE (hide the window once ready), RUNNER_TEST_CLOSE_MS
// (close the window that long after it is ready), RUNNER_TEST_FAIL_START (the
// application answers no root).
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <string>

#include "runner/host/run_runner.h"
#include "ui_engine/channels/method_channel.h"

namespace {

void say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

int envMs(const char* name) { return qEnvironmentVariableIntValue(name); }

void listen(uiengine::MethodChannel channel) {
  channel.invokeMethod("startListening", {}, [](uiengine::MethodResult result) {
    say("startListening: " + (result.value().string() ? *result.value().string() : std::string("null")));
  });
}

class StandInApp final : public QObject {
 public:
  explicit StandInApp(runner::ApplicationHost host) : host_(std::move(host)) {
    std::string joined;
    for (const std::string& argument : host_.arguments) joined += (joined.empty() ? "" : "|") + argument;
    say("arguments: " + joined);
    host_.view->addWidget(new QLabel(QStringLiteral("stand-in application")));
    host_.window->installEventFilter(this);
    uiengine::MethodChannel channel(*host_.engine, "yarv/deep_link");
    channel.setMethodCallHandler([](uiengine::MethodCall call, uiengine::MethodReply reply) {
      if (call.method == "onUri" && call.arguments.string()) say("onUri: " + *call.arguments.string());
      reply.success();
    });
    const QString listenWhen = qEnvironmentVariable("RUNNER_TEST_LISTEN_WHEN");
    if (listenWhen.isEmpty()) {
      listen(channel);
      return;
    }
    // Listens once the test says so, however long the other start took.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [poll, listenWhen, channel] {
      if (!QFile::exists(listenWhen)) return;
      poll->stop();
      listen(channel);
    });
    poll->start(20);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == host_.window && event->type() == QEvent::Show) say("shown");
    return false;
  }

 private:
  runner::ApplicationHost host_;
};

}  // namespace

int main(int argc, char** argv) {
  runner::RunnerOptions options;
  options.onShown = [](QWidget* window) {
    say("ready");
    if (qEnvironmentVariableIsSet("RUNNER_TEST_HIDE")) {
      window->hide();
      say("hidden");
    }
    if (qEnvironmentVariableIsSet("RUNNER_TEST_CLOSE_MS")) {
      QTimer::singleShot(envMs("RUNNER_TEST_CLOSE_MS"), window, [window] { window->close(); });
    }
  };
  return runner::runRunner(
      argc, argv,
      [](runner::ApplicationHost host) -> QCoro::Task<std::unique_ptr<QObject>> {
        if (qEnvironmentVariableIsSet("RUNNER_TEST_FAIL_START")) co_return std::unique_ptr<QObject>();
        co_return std::make_unique<StandInApp>(std::move(host));
      },
      std::move(options));
}
