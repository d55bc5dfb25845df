/*
 * Drives the feedback confirm dialog and the log settings dialog in a window and checks what their
 * tasks return. A dialog is started through capture(), which lets the test go on while the dialog
 * is open and stores the result in a shared Outcome. The test finds the open dialog with shown(),
 * presses buttons or keys, drains the loop and then reads the Outcome. In the log settings tests
 * the confirm callback returns a task that the test completes itself, so it decides how long the
 * dialog waits and what answer it gets.
 */
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/modules/feedback/feedback_confirm_dialog.h"
#include "app/shared/modules/feedback/feedback_log_config_dialog.h"
#include "tests/app/shared/support/app_window_fixture.h"

namespace app {
namespace {

using testsupport::allOf;
using testsupport::firstOf;

class FeedbackDialogs : public testsupport::AppWindowFixture {
 protected:
  void TearDown() override {
    // The lookup lives outside the fixture, so the last table of a test would otherwise leak into
    // the next one.
    appui::setTextLookup({});
    AppWindowFixture::TearDown();
  }
  // Searches open dialogs and passes over closed ones, which can still be in the widget tree.
  // Returns null when no open dialog holds a D.
  template <typename D>
  D* shown() const {
    for (auto* host : allOf<appui::MModalDialog>(window.get()))
      if (!host->isClosed())
        if (auto* d = firstOf<D>(host)) return d;
    return nullptr;
  }
  // Takes the first button set that is not hidden. The tests rely on its order: 0 is cancel, 1 is
  // confirm. Without a visible set the list is empty, so check the size before indexing if that
  // can happen.
  static std::vector<tolm::MButtonSetItem*> buttonsOf(QWidget* dialog) {
    for (auto* set : allOf<tolm::MButtonSet>(dialog))
      if (!set->isHidden()) return set->items();
    return {};
  }
  // `done` is needed beside `value`: a cancelled dialog may yield false, which is also the value
  // before anything has happened.
  template <typename T>
  struct Outcome {
    bool done = false;
    T value{};
  };
  // Both parameters are taken by value so that they live in the coroutine frame while the dialog
  // is open. `value` is written before `done`, so a test that sees `done` can read the value.
  template <typename T>
  static kit::Task<void> capture(kit::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    out->value = co_await task;
    out->done = true;
  }
};

TEST_F(FeedbackDialogs, ConfirmDialogUsesAndAnswers) {
  struct Use {
    const char* prefix;
    FeedbackDialogIcon icon;
    bool pageTitleLayout;
    const char* expectedIcon;
  } uses[] = {
      {"feedback.submit.success", FeedbackDialogIcon::success, false, "success"},
      {"feedback.leave", FeedbackDialogIcon::warning, false, "warning"},
      {"feedback.delete", FeedbackDialogIcon::none, true, nullptr},
  };
  // `answer` has three meanings: true for confirm, false for cancel, and empty for a dialog
  // dismissed without a choice. For the barrier click `closes` is false and `answer` is not
  // compared.
  struct Act {
    const char* name;
    std::function<void(FeedbackConfirmDialog*, QWidget* barrier)> act;
    std::optional<bool> answer;
    bool closes;
  } acts[] = {
      {"confirm", [](FeedbackConfirmDialog* d, QWidget*) { buttonsOf(d)[1]->activate(); }, true, true},
      {"cancel", [](FeedbackConfirmDialog* d, QWidget*) { buttonsOf(d)[0]->activate(); }, false, true},
      {"escape", [](FeedbackConfirmDialog* d, QWidget*) { QTest::keyClick(d->parentWidget(), Qt::Key_Escape); },
       std::nullopt, true},
      {"barrier", [](FeedbackConfirmDialog*, QWidget* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(2, 2)); },
       std::nullopt, false},
  };
  // Three uses times four acts make twelve dialogs, opened one after another.
  for (const Use& use : uses) {
    for (const Act& act : acts) {
      auto out = std::make_shared<Outcome<std::optional<bool>>>();
      auto run = capture(FeedbackConfirmDialog::show(nullptr, "Title", "Message", "No", "Yes", use.prefix, use.icon,
                                                     use.pageTitleLayout),
                         out);
      auto* dialog = shown<FeedbackConfirmDialog>();
      ASSERT_NE(dialog, nullptr);
      const QString prefix = QString::fromLatin1(use.prefix);
      // The dialog's parent is its modal host, which carries the object name and receives the
      // Escape key in the table above.
      EXPECT_EQ(dialog->parentWidget()->objectName(), prefix + ".dialog");
      auto buttons = buttonsOf(dialog);
      ASSERT_EQ(buttons.size(), 2u);
      EXPECT_EQ(buttons[0]->data().semanticIdentifier, (prefix + ".cancel").toStdString());
      EXPECT_EQ(buttons[1]->data().semanticIdentifier, (prefix + ".confirm").toStdString());
      EXPECT_EQ(buttons[0]->data().text, "No");
      EXPECT_EQ(buttons[1]->data().text, "Yes");
      auto* card = static_cast<tolm::MModal*>(dialog->card());
      EXPECT_EQ(card->props().icon, use.expectedIcon ? std::optional<std::string>(use.expectedIcon) : std::nullopt);
      EXPECT_EQ(card->width(), 320);
      act.act(dialog, window->findChild<QWidget*>("kit.modal.barrier"));
      loop.drain();
      EXPECT_EQ(out->done, act.closes) << use.prefix << " " << act.name;
      if (act.closes) {
        EXPECT_EQ(out->value, act.answer) << use.prefix << " " << act.name;
      } else {
        // The barrier click left this dialog open. It has to be popped here, or shown() could find
        // it again in the next round.
        appui::popRoute();
        loop.drain();
      }
    }
  }
}

TEST_F(FeedbackDialogs, DayPhraseAndLabelsFollowTheTables) {
  // In English the day word turns singular for 1; in the other two tables it stays as given, hence
  // "1 Tage". The labels lose a known lead-in ("Log Range" becomes "Range", "上传日志范围" becomes
  // "范围"), while "Protokollzeitraum" has none and stays whole.
  struct Case {
    std::map<QString, QString> table;
    QString one, seven, range, expire, firstRange;
  } cases[] = {
      {{{"days", "days"}, {"feedbackLogRange", "Log Range"}, {"feedbackLogExpire", "Log Expiration"}},
       "1 day", "7 days", "Range", "Expiration", "Past 1 day"},
      {{{"days", "天"}, {"feedbackLogRange", "上传日志范围"}, {"feedbackLogExpire", "日志过期时间"}},
       "1 天", "7 天", "范围", "过期时间", "近 1 天"},
      {{{"days", "Tage"}, {"feedbackLogRange", "Protokollzeitraum"}, {"feedbackLogExpire", "Ablauf"}},
       "1 Tage", "7 Tage", "Protokollzeitraum", "Ablauf", "Past 1 Tage"},
  };
  for (const Case& k : cases) {
    // The lambda holds its own copy of the table because it stays installed until TearDown, after
    // `cases` is gone. A key that is not in the table comes back unchanged.
    appui::setTextLookup([table = k.table](const QString& key) { return table.count(key) ? table.at(key) : key; });
    EXPECT_EQ(feedbackDayPhrase(1), k.one);
    EXPECT_EQ(feedbackDayPhrase(7), k.seven);
    LogConfigContent content(1, 7, true, {});
    EXPECT_EQ(content.rangeLabel(), k.range);
    EXPECT_EQ(content.expireLabel(), k.expire);
    EXPECT_EQ(content.rangeOptions().front()->label(), k.firstRange);
  }
}

TEST_F(FeedbackDialogs, LogConfigPreselectsPassesChoicesAndStaysOpenOnFalse) {
  std::vector<std::pair<int, int>> asked;
  std::vector<std::shared_ptr<kit::Completer<bool>>> answers;
  int cancels = 0;
  auto out = std::make_shared<Outcome<bool>>();
  auto run = capture(FeedbackLogConfigDialog::show(
                         nullptr, true, 3, 30,
                         [&](int range, int expire) -> kit::Task<bool> {
                           asked.emplace_back(range, expire);
                           // Each confirm gets its own completer, kept in `answers`, so the test
                           // can finish the first wait with false and the second with true.
                           auto answer = std::make_shared<kit::Completer<bool>>();
                           answers.push_back(answer);
                           // The inner coroutine takes the completer as a parameter and captures
                           // nothing. Captures would belong to this temporary lambda object and be
                           // gone once the coroutine resumes.
                           return [](std::shared_ptr<kit::Completer<bool>> a) -> kit::Task<bool> {
                             auto f = a->future();
                             co_return co_await f;
                           }(answer);
                         },
                         [&] { ++cancels; }),
                     out);
  auto* content = shown<LogConfigContent>();
  ASSERT_NE(content, nullptr);
  std::vector<bool> selected;
  for (auto* chip : content->rangeOptions()) selected.push_back(chip->isSelected());
  for (auto* chip : content->expireOptions()) selected.push_back(chip->isSelected());
  // Three range chips followed by two expiry chips. The starting values 3 and 30 select the second
  // of each group.
  EXPECT_EQ(selected, (std::vector<bool>{false, true, false, false, true}));

  // Fetches the button anew on each use, so the checks read the current one even if the set has
  // been rebuilt.
  auto confirmButton = [&] { return buttonsOf(content)[1]; };
  EXPECT_EQ(confirmButton()->data().semanticIdentifier, std::optional<std::string>("feedback.upload.log.confirm"));
  confirmButton()->activate();
  loop.drain();
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{3, 30}}));
  EXPECT_TRUE(content->isSubmitting());
  EXPECT_EQ(confirmButton()->data().status, tolm::MButtonStatus::loading);
  content->confirm();  // a second confirm while waiting does nothing
  EXPECT_EQ(asked.size(), 1u);

  answers[0]->complete(false);
  loop.drain();
  // An answer of false ends the wait but not the dialog: the task is still pending and another
  // confirm is possible.
  EXPECT_FALSE(out->done);
  EXPECT_FALSE(content->isSubmitting());

  content->expireOptions()[0]->tap();  // 7 days
  // The third range chip is chosen by keyboard, the expiry chip by tap. Together they give the
  // pair 7 and 7 asked for below.
  QTest::keyClick(content->rangeOptions()[2], Qt::Key_Space);
  confirmButton()->activate();
  loop.drain();
  EXPECT_EQ(asked.back(), (std::pair<int, int>{7, 7}));
  answers[1]->complete(true);
  loop.drain();
  EXPECT_TRUE(out->done);
  EXPECT_TRUE(out->value);
  EXPECT_EQ(cancels, 0);
}

TEST_F(FeedbackDialogs, CancelDuringTheWaitClosesAtOnceAndDropsTheLateAnswer) {
  kit::Completer<bool> answer;
  int confirms = 0, cancels = 0;
  auto out = std::make_shared<Outcome<bool>>();
  auto run = capture(FeedbackLogConfigDialog::show(
                         nullptr, true, 1, 7,
                         [&](int, int) -> kit::Task<bool> {
                           ++confirms;
                           return [](kit::SharedFuture<bool> f) -> kit::Task<bool> { co_return co_await f; }(
                               answer.future());
                         },
                         [&] { ++cancels; }),
                     out);
  auto* content = shown<LogConfigContent>();
  ASSERT_NE(content, nullptr);
  buttonsOf(content)[1]->activate();
  loop.drain();
  ASSERT_EQ(confirms, 1);
  buttonsOf(content)[0]->activate();  // cancel stays usable
  loop.drain();
  // This is the check that proves the close, since false is also the starting value of the
  // Outcome.
  EXPECT_TRUE(out->done);
  EXPECT_FALSE(out->value);
  EXPECT_EQ(cancels, 1);
  // The confirm task ends after the dialog has gone. The late true must neither call the cancel
  // callback a second time nor leave a modal behind.
  answer.complete(true);
  loop.drain();
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(navigator->hasModal());

  // Escape ends it the same way.
  auto again = std::make_shared<Outcome<bool>>();
  auto second = capture(FeedbackLogConfigDialog::show(nullptr, true, 1, 7, {}, [&] { ++cancels; }), again);
  // The key has to go to the modal host, so the loop climbs from the content to the first
  // MModalDialog and ends on null if there is none.
  QWidget* host = shown<LogConfigContent>();
  while (host != nullptr && dynamic_cast<appui::MModalDialog*>(host) == nullptr) host = host->parentWidget();
  ASSERT_NE(host, nullptr);
  QTest::keyClick(host, Qt::Key_Escape);
  loop.drain();
  EXPECT_TRUE(again->done);
  // The counter carries over from the first dialog: Escape adds one more cancel, 1 to 2.
  EXPECT_EQ(cancels, 2);
}

}  // namespace
}  // namespace app
