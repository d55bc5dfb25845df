// The feedback side panel: the new-feedback form, the "my feedback" list, one
// thread's detail and its follow-up form, one at a time in a stack whose hidden
// views keep their state. It moves between them by intercepting the embedded
// controllers' actions, publishes the header the host draws, asks before unsent
// input is dropped and confirms a thread's deletion.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/base/ui_action_bus.h"
#include "app/shared/modules/feedback/feedback_submit_controller.h"

class QStackedWidget;

namespace app {

class CommonFeedbackDetailController;
class CommonFeedbackDetailWidget;
class CommonFeedbackListController;
class CommonFeedbackListWidget;
class CommonFeedbackSubmitWidget;

// The picture at the right of the header: 20 by 20 in a 24 by 24 target.
struct FeedbackPanelRightAction {
  QString icon;  // resource path
  QString semanticIdentifier;
  std::function<void()> onTap;
};

struct FeedbackPanelHeader {
  QString title;  // translated
  std::function<kit::Task<void>()> onBack;
  std::optional<FeedbackPanelRightAction> rightAction;
};

// The control the host places for a right action.
QWidget* makeFeedbackPanelRightAction(const FeedbackPanelRightAction& action, QWidget* parent = nullptr);

using FeedbackPanelHeaderNotifier = kit::Observable<std::optional<FeedbackPanelHeader>>;
using FeedbackLeaveCheck = std::function<kit::Task<bool>()>;

struct FeedbackPanelServices {
  std::shared_ptr<FeedbackRepository> repository;  // none: over the registered manager channel
  FeedbackSubmitServices submit;                   // its repository defaults to the one above
};

class FeedbackPanelWidget final : public QWidget {
 public:
  explicit FeedbackPanelWidget(FeedbackPanelServices services = {}, QWidget* parent = nullptr);
  ~FeedbackPanelWidget() override;

  std::function<void()> onClose;
  // Gets the leave check once the new-feedback form is made, and none at disposal.
  std::function<void(FeedbackLeaveCheck)> registerCanExit;
  std::shared_ptr<FeedbackPanelHeaderNotifier> header = std::make_shared<FeedbackPanelHeaderNotifier>();

  // For the host's tests and sheets.
  int panelState() const { return panelState_; }
  int followUpSerial() const { return followUpSerial_; }
  CommonFeedbackSubmitWidget* submitView() const { return submitView_; }
  CommonFeedbackListWidget* listView() const { return listView_; }
  CommonFeedbackDetailWidget* detailView() const { return detailView_; }
  CommonFeedbackSubmitWidget* followUpView() const { return followUpView_; }
  QStackedWidget* stack() const { return stack_; }
  bool dialogOpen() const { return dialogOpen_; }

  kit::Task<bool> canExit();
  kit::Task<void> onBack();
  kit::Task<void> confirmDelete();
  void openList();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void setPanelState(int state);
  void rebuildViews();
  void publishHeader();
  void goDetail(const QString& feedbackId);
  kit::Task<bool> confirmLeave();
  void dropView(QWidget*& view, int index);
  void hookSubmit(CommonFeedbackSubmitWidget* view, bool followUp);
  void hookList(CommonFeedbackListWidget* view);
  void hookDetail(CommonFeedbackDetailWidget* view);
  static void cancel(std::vector<appbase::UiActionSubscription>& subs);

  FeedbackPanelServices services_;
  QStackedWidget* stack_ = nullptr;
  std::vector<QWidget*> slots_;

  int panelState_ = 0;
  bool listOpened_ = false;
  std::optional<QString> detailFeedbackId_;
  std::optional<QString> followUpFeedbackId_;
  std::optional<FeedbackType> followUpType_;
  int followUpSerial_ = 0;

  CommonFeedbackSubmitWidget* submitView_ = nullptr;
  CommonFeedbackListWidget* listView_ = nullptr;
  CommonFeedbackDetailWidget* detailView_ = nullptr;
  QString detailKey_;
  CommonFeedbackSubmitWidget* followUpView_ = nullptr;
  QString followUpKey_;

  CommonFeedbackSubmitController* submitController_ = nullptr;
  CommonFeedbackListController* listController_ = nullptr;
  CommonFeedbackDetailController* detailController_ = nullptr;
  CommonFeedbackSubmitController* followUpController_ = nullptr;
  std::vector<appbase::UiActionSubscription> submitSubs_, listSubs_, detailSubs_, followUpSubs_;

  bool dialogOpen_ = false;
  bool firstFrame_ = true;
  kit::Timer firstHeader_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
