// The native confirmation over the fake runner channel: only a real "yes"
// confirms; no value, a runner error and a missing runner side are a "no" with a
// warning; other failures reach the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/yarv/native_dialog/native_dialog_service.h"
#include "tests/support/fake_plugin/fake_plugin.h"
#include "tests/support/kit/virtual_loop.h"

namespace {

// The two messengers are linked, with the fake plug-in on the runner's end and the service under
// test on the application's. A question from ask() therefore crosses the channel and comes back as
// the reply the test has scripted.
class NativeDialogTest : public ::testing::Test {
 protected:
  NativeDialogTest() {
    uiengine::BinaryMessenger::link(runner, application);
    dialogs.warningSink = [this](const std::string& text) { warnings.push_back(text); };
  }

  yarv::ConfirmAnswer ask() {
    auto answer = loop.run(dialogs.showConfirm("Switch to Net B?", "Switch", "Keep"));
    // If the loop ends without an answer, the test gets a yes together with a failure. No test
    // here expects that pair, so a dialog call that never finishes cannot pass for a "no".
    return answer.value_or(yarv::ConfirmAnswer{true, uiengine::PlatformError{"NO_ANSWER", "", {}}});
  }
  // Compares the start of a warning, so text after the expected part does not matter.
  bool warned(const std::string& text) const {
    return std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) { return w.rfind(text, 0) == 0; });
  }

  testsupport::VirtualLoop loop;
  // Both messengers stand before the plug-in and the service, which take references to them.
  uiengine::BinaryMessenger runner;
  uiengine::BinaryMessenger application;
  testsupport::FakePlugin plugin{runner, "yarv/native_dialog"};
  yarv::NativeDialogService dialogs{application};
  std::vector<std::string> warnings;
};

TEST_F(NativeDialogTest, TheRunnerGetsTheThreeTextsAndItsYesOrNoStands) {
  // Queued replies are used up one per call, in this order: the first question gets true, the
  // second false.
  plugin.queueReply("showConfirm", uiengine::Value(true));
  plugin.queueReply("showConfirm", uiengine::Value(false));
  const auto yes = ask();
  EXPECT_TRUE(yes.confirmed);
  EXPECT_FALSE(yes.failure);
  const auto no = ask();
  EXPECT_FALSE(no.confirmed);
  EXPECT_FALSE(no.failure);

  ASSERT_EQ(plugin.callCount("showConfirm"), 2u);
  const uiengine::ValueMap expected{{uiengine::Value("message"), uiengine::Value("Switch to Net B?")},
                                    {uiengine::Value("confirmText"), uiengine::Value("Switch")},
                                    {uiengine::Value("cancelText"), uiengine::Value("Keep")}};
  EXPECT_EQ(plugin.calls()[0].arguments, uiengine::Value(expected));
}

TEST_F(NativeDialogTest, AnythingButAnAnsweredYesDoesNotConfirm) {
  struct Case {
    const char* name;
    std::function<void()> script;
    const char* warning;
  } cases[] = {
      {"no value", [&] { plugin.setReply("showConfirm", uiengine::Value()); },
       "native confirm answered without a value; not confirmed"},
      {"runner error", [&] { plugin.setReply("showConfirm", uiengine::PlatformError{"EXCEPTION", "GDI+ failed", {}}); },
       "native confirm failed; not confirmed: EXCEPTION: GDI+ failed"},
      {"no handler", [&] { plugin.unplug(); }, "native confirm has no runner handler; not confirmed"},
  };
  // Warnings pile up over the rounds, but the three texts differ, so each round has to add its
  // own. The "no handler" case must stay last, because unplug takes the plug-in off the channel
  // and nothing puts it back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    const auto answer = ask();
    EXPECT_FALSE(answer.confirmed);
    EXPECT_FALSE(answer.failure);
    EXPECT_TRUE(warned(c.warning));
  }
}

TEST_F(NativeDialogTest, OtherFailuresReachTheCaller) {
  // A runner that is there but does not know the method is a failure for the caller, unlike a
  // missing handler, which counts as a plain "no".
  plugin.setReply("showConfirm", uiengine::NotImplemented{});
  auto answer = ask();
  EXPECT_FALSE(answer.confirmed);
  ASSERT_TRUE(answer.failure);

  // The text "yes" is not a boolean and so is not read as consent.
  plugin.setReply("showConfirm", uiengine::Value(std::string("yes")));
  answer = ask();
  EXPECT_FALSE(answer.confirmed);
  ASSERT_TRUE(answer.failure);
  EXPECT_EQ(answer.failure->code, "INVALID_ANSWER");
}

}  // namespace
