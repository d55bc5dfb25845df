/*
 * Runs views and their controllers inside a test window and follows UI actions from emitUiAction
 * to their visible effect: a toast, a route change, a loading overlay, a dialog or a rebuild. An
 * action carries up to three loosely typed slots, and much of the testing concerns which slot
 * types the default handlers accept. The recording classes write lifecycle steps to one shared
 * journal. Handlers act within the emitting call, while onReady waits until the loop is drained.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <string>
#include <vector>

#include "app/kit/locator.h"
#include "app/shared/base/base_view.h"
#include "app/shared/base/controller_registry.h"
#include "app/shared/common/ui/dialogs/delete_account_dialog.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "tests/app/shared/support/app_window_fixture.h"

namespace appbase {
namespace {

// A function-local static lets the controller, the view and the fixture's callbacks write to one
// list without passing it around. It survives from test to test, so SetUp has to empty it.
std::vector<std::string>& journal() {
  static std::vector<std::string> entries;
  return entries;
}

class RecordingController : public BaseController {
 public:
  // Read inside init, so it has to be set before the controller is started;
  // RecordingView::createController copies it in straight after construction.
  bool postFromInit = false;

 protected:
  void init() override {
    journal().push_back("init");
    if (postFromInit) emitUiAction(UiActionType::commonShowToast, QString("from init"));
  }
  void onReady() override { journal().push_back("ready"); }
  // Records the step first and then passes the call on, so that the base class still does its own
  // closing work.
  void onClose() override {
    journal().push_back("close");
    BaseController::onClose();
  }
};

// A view that records the calls the default handlers make.
class RecordingView : public BaseView<RecordingController> {
 public:
  bool postFromInit = false;
  int builds = 0;
  std::vector<std::vector<QVariant>> navigations;
  std::vector<std::vector<QVariant>> loadings;
  // While true, navigateTo only stores its slots and the navigator stays untouched. Set it to
  // false to let the default routing run.
  bool recordNavigation = true;

  using BaseViewState::navigateTo;

  void navigateTo(const QVariant& route, const QVariant& arguments, const QVariant& extra) override {
    if (recordNavigation) {
      navigations.push_back({route, arguments, extra});
    } else {
      BaseViewState::navigateTo(route, arguments, extra);
    }
  }

 protected:
  std::shared_ptr<RecordingController> createController() override {
    journal().push_back("create");
    auto controller = std::make_shared<RecordingController>();
    controller->postFromInit = postFromInit;
    return controller;
  }
  void buildContent() override { ++builds; }
};

class ScreenPattern : public testsupport::AppWindowFixture {
 protected:
  // The static journal may still hold steps from an earlier test, and the tests compare it as a
  // whole, so it must be empty before the first view starts.
  void SetUp() override {
    AppWindowFixture::SetUp();
    journal().clear();
  }
  // The flag and both callbacks are assigned before start(), because start() creates the
  // controller, runs its init and calls onControllerCreated. Set afterwards, they would miss those
  // steps.
  std::unique_ptr<RecordingView> startView(bool postFromInit = false) {
    auto view = std::make_unique<RecordingView>();
    view->postFromInit = postFromInit;
    view->onControllerCreated = [](RecordingController&) { journal().push_back("created-callback"); };
    view->onControllerDispose = [](RecordingController& c) {
      // The entry depends on the controller's state at that moment, so the journal shows whether
      // the dispose callback ran before or after closing.
      journal().push_back(c.isClosed() ? "dispose-after-close" : "dispose");
    };
    view->start();
    return view;
  }
  // The top modal's dialog host, or null.
  QWidget* topDialog() const {
    const auto hosts = testsupport::allOf<appui::MModalDialog>(window.get());
    // A closed host can still be found under the window, so those are skipped. The tests open one
    // dialog at a time, which makes the first open host the one they want.
    for (auto* host : hosts) {
      if (!host->isClosed()) return host;
    }
    return nullptr;
  }
};

// Starting the view records create, init and created-callback at once, and draining the loop adds
// ready. Destroying the view adds dispose and then close, so the callback still sees an open
// controller. The raw controller pointer must not be used after the reset.
TEST_F(ScreenPattern, LifecycleRunsInOrderAndTheControllerLivesAsLongAsItsView) {
  auto view = startView();
  RecordingController* controller = view->controller();
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(journal(), (std::vector<std::string>{"create", "init", "created-callback"}));
  EXPECT_EQ(view->builds, 1);
  EXPECT_TRUE(kit::Locator::instance().isRegistered<RecordingController>(view->controllerTag()));
  EXPECT_TRUE(view->controllerTag().startsWith("RecordingController_"));
  loop.drain();
  EXPECT_EQ(journal().back(), "ready");
  view.reset();
  EXPECT_EQ(journal(), (std::vector<std::string>{"create", "init", "created-callback", "ready", "dispose", "close"}));
  EXPECT_EQ(ControllerRegistry::instance().findLast<RecordingController>(), nullptr);
}

// Each view registers its controller under its own tag, so two of the same type can coexist. When
// the newer view goes, the lookup falls back to the older controller, and to null once both are
// gone.
TEST_F(ScreenPattern, FindLastGivesTheNewestLiveController) {
  EXPECT_EQ(ControllerRegistry::instance().findLast<RecordingController>(), nullptr);
  auto older = startView();
  auto newer = startView();
  EXPECT_NE(older->controllerTag(), newer->controllerTag());
  EXPECT_EQ(ControllerRegistry::instance().findLast<RecordingController>().get(), newer->controller());
  newer.reset();
  EXPECT_EQ(ControllerRegistry::instance().findLast<RecordingController>().get(), older->controller());
  older.reset();
  EXPECT_EQ(ControllerRegistry::instance().findLast<RecordingController>(), nullptr);
}

// An action posted from init has no effect, and draining the loop does not bring it back. The
// second post shows that the same action works once the view has started.
TEST_F(ScreenPattern, ActionPostedDuringInitIsLost) {
  auto view = startView(/*postFromInit=*/true);
  loop.drain();
  EXPECT_EQ(appui::currentFeedbackToast(), nullptr);
  view->controller()->emitUiAction(UiActionType::commonShowToast, QString("later"));
  ASSERT_NE(appui::currentFeedbackToast(), nullptr);
}

TEST_F(ScreenPattern, ToastHandlerTranslatesTrimsAndChecksSlotKinds) {
  auto view = startView();
  auto* c = view->controller();
  c->emitUiAction(UiActionType::commonShowToast, QString("   "));
  EXPECT_EQ(appui::currentFeedbackToast(), nullptr) << "only spaces show nothing";
  // QVariant could convert 42 to text, so an empty result here means the handler looks at the
  // stored type, not at convertibility.
  c->emitUiAction(UiActionType::commonShowToast, 42);
  EXPECT_EQ(appui::currentFeedbackToast(), nullptr) << "a non-text is dropped";
  c->emitUiAction(UiActionType::commonShowToast, QString("saved"), QString("true"), QString("login.error.toast"));
  auto* toast = appui::currentFeedbackToast();
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->type(), appui::FeedbackToastType::normal) << "isError counts only as a boolean";
  EXPECT_EQ(toast->objectName(), "login.error.toast");
  // The same three slots with other types: a real boolean makes it an error toast, and a number in
  // the third slot is not taken as the object name.
  c->emitUiAction(UiActionType::commonShowToast, QString("failed"), true, 7);
  toast = appui::currentFeedbackToast();
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->type(), appui::FeedbackToastType::error);
  EXPECT_NE(toast->objectName(), "7");
}

// The slots arrive in navigateTo in the order route, arguments, extra, hence the indexes 0 and 2.
// The view is recording here, so no page is opened.
TEST_F(ScreenPattern, NavigateHandlerPassesSlotsToNavigateTo) {
  auto view = startView();
  view->controller()->emitUiAction(UiActionType::commonNavigate, QString("/next"), 5, QString("x"));
  ASSERT_EQ(view->navigations.size(), 1u);
  EXPECT_EQ(view->navigations[0][0], "/next");
  EXPECT_EQ(view->navigations[0][2], "x");
}

TEST_F(ScreenPattern, DefaultNavigateToRoutes) {
  auto view = startView();
  view->recordNavigation = false;
  view->controller()->emitUiAction(UiActionType::commonNavigate, QString("/next"), QVariant(), QString("extra"));
  EXPECT_EQ(navigator->currentRoute(), "/next");
  const QVariantMap pushed = pushedArguments.toMap();
  // The key is tested separately because value() also returns an invalid QVariant for a missing
  // key. An empty second slot must stay in the map beside data3.
  EXPECT_TRUE(pushed.contains("data2"));
  EXPECT_FALSE(pushed.value("data2").isValid());
  EXPECT_EQ(pushed.value("data3"), "extra");

  // Without a third slot the second is passed on bare, as 9 itself, not wrapped in a data2/data3
  // map.
  view->controller()->emitUiAction(UiActionType::commonNavigate, QString("/next"), 9);
  EXPECT_EQ(pushedArguments, 9);

  // Going to "/home" leaves a single page, although two "/next" navigations came before it, so
  // this route clears the stack instead of adding to it.
  view->controller()->emitUiAction(UiActionType::commonNavigate, QString("/home"), QString("ignored"));
  EXPECT_EQ(navigator->currentRoute(), "/home");
  EXPECT_EQ(navigator->pageCount(), 1);

  // Neither a number nor an empty string is usable as a route, and both leave the current page as
  // it was.
  view->controller()->emitUiAction(UiActionType::commonNavigate, 12);
  view->controller()->emitUiAction(UiActionType::commonNavigate, QString());
  EXPECT_EQ(navigator->currentRoute(), "/home");
}

TEST_F(ScreenPattern, LoadingHandlerShowsOnlyForExactlyTrue) {
  auto view = startView();
  int cancels = 0;
  view->controller()->emitUiAction(UiActionType::commonLoading, true, callbackValue([&] { ++cancels; }));
  ASSERT_TRUE(appui::LoadingOverlay::isShown());
  ASSERT_NE(appui::LoadingOverlay::layer()->closeIcon(), nullptr);
  // The string "true" is not the boolean, so it counts as a request to hide and takes down the
  // overlay that is showing.
  view->controller()->emitUiAction(UiActionType::commonLoading, QString("true"));
  EXPECT_FALSE(appui::LoadingOverlay::isShown());
  // A second slot that holds no callback does not prevent the overlay; it only appears without the
  // close icon.
  view->controller()->emitUiAction(UiActionType::commonLoading, true, QString("not a callback"));
  ASSERT_TRUE(appui::LoadingOverlay::isShown());
  EXPECT_EQ(appui::LoadingOverlay::layer()->closeIcon(), nullptr);
}

TEST_F(ScreenPattern, AViewThatGoesTakesItsOverlayAlongButNoOtherOne) {
  // Shown by the view's controller, the call still running when the view goes.
  auto first = startView();
  first->controller()->emitUiAction(UiActionType::commonLoading, true);
  ASSERT_TRUE(appui::LoadingOverlay::isShown());
  first.reset();
  EXPECT_FALSE(appui::LoadingOverlay::isShown()) << "the window would stay locked";

  // An overlay another view showed later stays; so does one hidden and shown again elsewhere.
  auto older = startView();
  auto newer = startView();
  older->controller()->emitUiAction(UiActionType::commonLoading, true);
  newer->controller()->emitUiAction(UiActionType::commonLoading, true);
  older.reset();
  EXPECT_TRUE(appui::LoadingOverlay::isShown());
  // After this hide, the overlay shown next belongs to the third view. The newer view did show one
  // earlier, but destroying it must not remove an overlay that is no longer its own.
  newer->controller()->emitUiAction(UiActionType::commonLoading, false);
  auto other = startView();
  other->controller()->emitUiAction(UiActionType::commonLoading, true);
  newer.reset();
  EXPECT_TRUE(appui::LoadingOverlay::isShown());
  other.reset();
  EXPECT_FALSE(appui::LoadingOverlay::isShown());
}

// Starting the view builds once and the action builds once more, giving 2. No drain is needed
// because the rebuild happens within the emitting call.
TEST_F(ScreenPattern, SetStateRebuildsWhileMounted) {
  auto view = startView();
  view->controller()->emitUiAction(UiActionType::commonSetState);
  EXPECT_EQ(view->builds, 2);
}

// The first slot may be a map, a plain string or a prepared payload, and a map names its kind
// under "type" or "dialog". Each dialog is popped and the loop drained before the next action, so
// topDialog never picks up an earlier one.
TEST_F(ScreenPattern, DialogHandlerChoosesTheDialogByKind) {
  auto view = startView();
  auto* c = view->controller();

  c->emitUiAction(UiActionType::commonShowDialog, QVariantMap{{"type", "Warning"}});
  EXPECT_EQ(topDialog(), nullptr) << "kinds match case and all";

  c->emitUiAction(UiActionType::commonShowDialog,
                  QVariantMap{{"type", "warning"}, {"info", "the info"}, {"level", "error"},
                              {"semanticIdentifier", "account.warning.dialog"},
                              {"messageSemanticIdentifier", "account.warning.dialog.message"}});
  QWidget* host = topDialog();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->objectName(), "account.warning.dialog");
  auto* notice = testsupport::firstOf<appui::NoticeDialog>(host);
  ASSERT_NE(notice, nullptr);
  // The "level" entry decides the notice type: error wins although the kind is "warning". The
  // title "tips" appears without the map supplying one.
  EXPECT_EQ(notice->props().type, appui::NoticeType::error);
  EXPECT_FALSE(notice->showsCancel());
  EXPECT_EQ(notice->props().title, "tips");
  EXPECT_NE(host->findChild<QWidget*>("account.warning.dialog.message"), nullptr);
  EXPECT_TRUE(appui::popRoute(nullptr, true));
  loop.drain();

  c->emitUiAction(UiActionType::commonShowDialog, QString("  plainKey  "), true);
  host = topDialog();
  ASSERT_NE(host, nullptr);
  notice = testsupport::firstOf<appui::NoticeDialog>(host);
  EXPECT_EQ(notice->props().message, "plainKey");
  EXPECT_FALSE(notice->showsCancel());
  EXPECT_FALSE(notice->props().showIcon);
  EXPECT_TRUE(appui::popRoute(nullptr, true));
  loop.drain();

  // With both texts present, info comes first and content follows on a new line, so "a" and "b"
  // become one message.
  c->emitUiAction(UiActionType::commonShowDialog, QVariantMap{{"dialog", "know"}, {"info", "a"}, {"content", "b"}});
  notice = testsupport::firstOf<appui::NoticeDialog>(topDialog());
  EXPECT_EQ(notice->props().message, "a\nb");
  EXPECT_TRUE(appui::popRoute(nullptr, true));
  loop.drain();

  c->emitUiAction(UiActionType::commonShowDialog, CommonShowDialogPayload::confirmUnbind("unbindMsg"));
  notice = testsupport::firstOf<appui::NoticeDialog>(topDialog());
  EXPECT_EQ(notice->props().title, "unbind");
  EXPECT_TRUE(notice->showsCancel());
  EXPECT_TRUE(appui::popRoute(nullptr, true));
  loop.drain();

  c->emitUiAction(UiActionType::commonShowDialog,
                  QVariantMap{{"dialog", "deleteAccount"}, {"info", "i"}, {"warningInfo", "w"}, {"level", "warning"}});
  auto* deletion = testsupport::firstOf<appui::DeleteAccountDialog>(topDialog());
  ASSERT_NE(deletion, nullptr);
  // The confirm button starts out disabled, so opening the dialog alone is not enough to confirm a
  // deletion.
  EXPECT_FALSE(deletion->confirmEnabled());
  EXPECT_TRUE(appui::popRoute(nullptr, false));
  loop.drain();

  // A string that is blank after trimming and a value that is neither text nor map open nothing.
  c->emitUiAction(UiActionType::commonShowDialog, QString("   "));
  c->emitUiAction(UiActionType::commonShowDialog, 3);
  EXPECT_EQ(topDialog(), nullptr);
}

TEST_F(ScreenPattern, OwnHandlerReplacesTheDefaultAndInterceptorsEndWithTheView) {
  auto view = startView();
  int own = 0;
  // A listener added by the view takes the place of the default handler for that action, so the
  // counter rises and no dialog opens.
  view->addUiActionListener(UiActionType::commonShowDialog, [&](auto&, auto&, auto&) { ++own; });
  view->controller()->emitUiAction(UiActionType::commonShowDialog, QString("key"));
  EXPECT_EQ(own, 1);
  EXPECT_EQ(topDialog(), nullptr);

  auto embedded = startView();
  int intercepted = 0;
  // The interceptor sits on another view's controller and returns true to consume the action, so
  // the embedded view records no navigation. Once the intercepting view is destroyed, the same
  // action reaches the embedded view's own handler.
  view->addUiActionInterceptor(*embedded->controller(), UiActionType::commonNavigate, [&](auto&, auto&, auto&) {
    ++intercepted;
    return true;
  });
  embedded->controller()->emitUiAction(UiActionType::commonNavigate, QString("/next"));
  EXPECT_EQ(intercepted, 1);
  EXPECT_TRUE(embedded->navigations.empty());
  view.reset();  // its interceptor on the embedded bus goes with it
  embedded->controller()->emitUiAction(UiActionType::commonNavigate, QString("/next"));
  EXPECT_EQ(intercepted, 1);
  EXPECT_EQ(embedded->navigations.size(), 1u);
}

TEST_F(ScreenPattern, ControllerRemovedDuringDeliveryCompletesIt) {
  auto view = startView();
  // This shared pointer keeps the controller and its action bus alive when a listener destroys the
  // view in the middle of a delivery.
  auto controller = ControllerRegistry::instance().findLast<RecordingController>();
  int after = 0;
  // The two chars serve only as distinct owner addresses for the bus; their contents are never
  // read.
  auto second = std::make_unique<char>();
  controller->uiActionBus().on(
      UiActionType::loginExitCodeInput, [&](auto&, auto&, auto&) { view.reset(); }, second.get());
  auto third = std::make_unique<char>();
  controller->uiActionBus().on(UiActionType::loginExitCodeInput, [&](auto&, auto&, auto&) { ++after; }, third.get());
  // The first of these listeners destroys the view, which closes the controller, and the one
  // registered after it must still be called in the same delivery.
  controller->emitUiAction(UiActionType::loginExitCodeInput);
  EXPECT_EQ(after, 1);
  EXPECT_TRUE(controller->isClosed());
}

}  // namespace
}  // namespace appbase
