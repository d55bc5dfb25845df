/*
 * Runs four views as one panel: the submit form (0), the list (1), a detail (2) and a follow-up
 * form (3). Optional ids and a flag record which views should exist; setPanelState() stores the
 * index to show, lets rebuildViews() create or drop views to match and publishes the header. The
 * views' requests arrive as intercepted controller actions, which the panel turns into state
 * changes. Callbacks and coroutines that may run late test alive_ or a guarded pointer first.
 * dialogOpen_ keeps the panel to one confirmation at a time.
 */
#include "app/shared/modules/feedback/feedback_panel_widget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/shared/common/assets/shared_icons.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/modules/feedback/feedback_confirm_dialog.h"
#include "app/shared/modules/feedback/feedback_detail_widget.h"
#include "app/shared/modules/feedback/feedback_list_widget.h"
#include "app/shared/modules/feedback/feedback_submit_widget.h"
#include "app/component_kit/core/accessibility.h"

namespace app {

using appbase::UiActionType;

namespace {

QString keyText(const char* key) { return appui::translate(QString::fromLatin1(key)); }

class RightActionButton final : public QWidget {
 public:
  RightActionButton(const FeedbackPanelRightAction& action, QWidget* parent) : QWidget(parent), onTap_(action.onTap) {
    tolm::setAccessibleKind(this, tolm::AccessibleKind::button);
    setObjectName(action.semanticIdentifier);
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    // Margins of 2 around the icon of 20 fill the fixed size of 24.
    layout->setContentsMargins(2, 2, 2, 2);
    tolm::MIconProps props;
    props.variant = tolm::micon::getTolmVariant();
    props.icon = action.icon.toStdString();
    props.width = 20;
    props.height = 20;
    props.fillUnset = true;
    auto* icon = new tolm::MIcon(std::move(props), this);
    // Mouse events pass through the icon, so the button itself gets the release.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon, 0, Qt::AlignCenter);
    new tolm::FocusRing(this, this, 4);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Letting go outside the button abandons the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onTap_) {
      onTap_();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  std::function<void()> onTap_;
};

}  // namespace

QWidget* makeFeedbackPanelRightAction(const FeedbackPanelRightAction& action, QWidget* parent) {
  return new RightActionButton(action, parent);
}

FeedbackPanelWidget::FeedbackPanelWidget(FeedbackPanelServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("feedback.panel"));
  // A repository set for the submit forms wins; the shared one only fills a gap. This must come
  // before the first form is made below.
  if (!services_.submit.repository) services_.submit.repository = services_.repository;
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  root->addWidget(stack_);
  // Slot i is page i of the stack, so the panel state indexes both. The slots stay for the panel's
  // life while views come and go inside them.
  for (int i = 0; i < 4; ++i) {
    auto* slot = new QWidget;
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(slot);
    slots_.push_back(slot);
  }
  CommonFeedbackSubmitConfig config;  // normal mode and size, 96 tiles 16 apart, dialog layout
  submitView_ = new CommonFeedbackSubmitWidget(config, services_.submit);
  // The hooks must be in place before the view creates its controller, or the panel would miss it.
  hookSubmit(submitView_, false);
  slots_[0]->layout()->addWidget(submitView_);
  rebuildViews();
}

FeedbackPanelWidget::~FeedbackPanelWidget() {
  // The waiting first header is stopped before the header is emptied, so it cannot be published
  // again afterwards.
  firstHeader_.cancel();
  header->update([](std::optional<FeedbackPanelHeader>& held) { held.reset(); });
  // Withdraws the exit check that hookSubmit() registered.
  if (registerCanExit) registerCanExit(nullptr);
  // Interceptors are cancelled while the controllers still exist. Clearing alive_ below then
  // silences the dispose hooks when the stack is deleted.
  cancel(submitSubs_);
  cancel(listSubs_);
  cancel(detailSubs_);
  cancel(followUpSubs_);
  *alive_ = false;
  // The embedded views end now, while this panel's members still exist.
  delete stack_;
}

void FeedbackPanelWidget::cancel(std::vector<appbase::UiActionSubscription>& subs) {
  // Moved out before cancelling, so the member is already empty if a cancel leads back here.
  auto held = std::move(subs);
  subs.clear();
  for (auto& sub : held) sub.cancel();
}

void FeedbackPanelWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show publishes from here; later headers come from setPanelState().
  if (!firstFrame_) return;
  firstFrame_ = false;
  QPointer<FeedbackPanelWidget> self(this);
  // Waits for a later turn of the clock instead of publishing inside the show event. The panel may
  // be hidden or gone by then, hence both tests, and the kept subscription lets the destructor
  // stop it.
  firstHeader_ = kit::processClock().after(kit::Duration::zero(), [self] {
    if (self && self->isVisible()) self->publishHeader();
  });
}

// --- hook-up ---

void FeedbackPanelWidget::hookSubmit(CommonFeedbackSubmitWidget* view, bool followUp) {
  // The hooks capture a bare this and are held by the view, so each tests this shared flag before
  // it touches a member.
  auto alive = alive_;
  view->onControllerCreated = [this, alive, followUp](CommonFeedbackSubmitController& c) {
    if (!*alive) return;
    QPointer<FeedbackPanelWidget> self(this);
    if (!followUp) {
      submitController_ = &c;
      // Cancelled first, so a controller created anew does not leave interceptors from the
      // previous one in the list.
      cancel(submitSubs_);
      submitSubs_.push_back(c.uiActionBus().intercept(UiActionType::feedbackRequestExit,
                                                      [self](const QVariant&, const QVariant&, const QVariant&) {
        // Closed after the form's own turn: the host may delete the panel.
        kit::processClock().after(kit::Duration::zero(), [self] {
          if (self && self->onClose) self->onClose();
        }).detach();
        return true;
      }));
      if (registerCanExit) {
        registerCanExit([self]() -> kit::Task<bool> {
          // With the panel gone there is no input left to ask about, so leaving is allowed.
          if (!self) co_return true;
          auto check = self->canExit();
          co_return co_await check;
        });
      }
      return;
    }
    followUpController_ = &c;
    cancel(followUpSubs_);
    followUpSubs_.push_back(c.uiActionBus().intercept(UiActionType::feedbackRequestExit,
                                                      [self](const QVariant&, const QVariant&, const QVariant&) {
      if (!self) return false;
      // Both are cleared before the state changes, because rebuildViews() reads them to decide
      // that the follow-up form should go.
      self->followUpFeedbackId_.reset();
      self->followUpType_.reset();
      self->setPanelState(2);
      // The detail was kept behind the follow-up form and is not rebuilt on return, so it has to
      // be told to refresh.
      if (self->detailController_) auto refresh = self->detailController_->refreshAfterFollowUp();
      return true;
    }));
  };
  view->onControllerDispose = [this, alive, followUp](CommonFeedbackSubmitController& c) {
    if (!*alive) return;
    // Views are deleted late, so a replacement may already have registered its controller.
    // Comparing addresses keeps the old one's disposal from clearing the new pointer.
    if (!followUp && submitController_ == &c) {
      cancel(submitSubs_);
      submitController_ = nullptr;
    } else if (followUp && followUpController_ == &c) {
      cancel(followUpSubs_);
      followUpController_ = nullptr;
    }
  };
}

void FeedbackPanelWidget::hookList(CommonFeedbackListWidget* view) {
  auto alive = alive_;
  view->onControllerCreated = [this, alive](CommonFeedbackListController& c) {
    if (!*alive) return;
    listController_ = &c;
    cancel(listSubs_);
    QPointer<FeedbackPanelWidget> self(this);
    listSubs_.push_back(c.uiActionBus().intercept(
        UiActionType::commonNavigate, [self](const QVariant& route, const QVariant& id, const QVariant&) {
          // Takes over only the detail route with a string id and declines the rest with false.
          if (!self || route.typeId() != QMetaType::QString || id.typeId() != QMetaType::QString ||
              route.toString() != QLatin1String("/feedback_detail"))
            return false;
          self->goDetail(id.toString());
          return true;
        }));
  };
  view->onControllerDispose = [this, alive](CommonFeedbackListController& c) {
    // Ignores a late disposal when a newer list has already put its own controller here.
    if (!*alive || listController_ != &c) return;
    cancel(listSubs_);
    listController_ = nullptr;
  };
}

void FeedbackPanelWidget::hookDetail(CommonFeedbackDetailWidget* view) {
  auto alive = alive_;
  view->onControllerCreated = [this, alive](CommonFeedbackDetailController& c) {
    if (!*alive) return;
    detailController_ = &c;
    cancel(detailSubs_);
    QPointer<FeedbackPanelWidget> self(this);
    detailSubs_.push_back(c.uiActionBus().intercept(UiActionType::feedbackRequestExit,
                                                    [self](const QVariant&, const QVariant&, const QVariant&) {
      if (!self) return false;
      // Clearing the id first makes the state change drop the detail view.
      self->detailFeedbackId_.reset();
      self->setPanelState(1);
      // The list stayed behind the detail with the threads it had, so it is fetched again.
      if (self->listController_) auto reload = self->listController_->load();
      return true;
    }));
    detailSubs_.push_back(c.uiActionBus().intercept(
        UiActionType::commonNavigate, [self](const QVariant& route, const QVariant& id, const QVariant& type) {
          // The third argument must hold exactly a FeedbackType, as the follow-up form cannot be
          // built without one. A value that could merely be converted is declined.
          if (!self || route.typeId() != QMetaType::QString || id.typeId() != QMetaType::QString ||
              route.toString() != QLatin1String("/feedback_followup") ||
              type.metaType() != QMetaType::fromType<FeedbackType>())
            return false;
          self->followUpFeedbackId_ = id.toString();
          self->followUpType_ = type.value<FeedbackType>();
          // Makes the view key new even for the same thread. When the serial goes from 1 to 2,
          // followup_42_1 becomes followup_42_2, and a fresh form replaces the old one.
          ++self->followUpSerial_;
          self->setPanelState(3);
          return true;
        }));
  };
  view->onControllerDispose = [this, alive](CommonFeedbackDetailController& c) {
    // A detail replaced by another may be disposed of after the new one has registered, so only
    // the current controller is cleared.
    if (!*alive || detailController_ != &c) return;
    cancel(detailSubs_);
    detailController_ = nullptr;
  };
}

// --- views ---

void FeedbackPanelWidget::dropView(QWidget*& view, int index) {
  if (view == nullptr) return;
  // Removed and hidden at once, so a replacement can take the slot while the old view waits for
  // its deletion.
  slots_[index]->layout()->removeWidget(view);
  view->hide();
  // Deleted after the current turn: the view's controller may still be inside the
  // action that made the panel drop it.
  view->deleteLater();
  view = nullptr;
}

// Compares the views that are wanted with those that exist and touches only the differences. A
// view whose key is unchanged keeps its input while another page is shown.
void FeedbackPanelWidget::rebuildViews() {
  if (!listOpened_ && listView_ != nullptr) {
    // dropView() takes a reference to a QWidget pointer, to which the typed member cannot bind. A
    // local goes in, and the member is cleared separately.
    QWidget* view = listView_;
    dropView(view, 1);
    listView_ = nullptr;
  } else if (listOpened_ && listView_ == nullptr) {
    listView_ = new CommonFeedbackListWidget(CommonFeedbackListConfig{CommonFeedbackListSize::app}, services_.repository);
    hookList(listView_);
    slots_[1]->layout()->addWidget(listView_);
  }

  const QString detailKey = detailFeedbackId_.value_or(QString());
  // A missing id and an empty one give the same key, so the presence of the view is compared as
  // well.
  if (detailKey != detailKey_ || (detailFeedbackId_.has_value() != (detailView_ != nullptr))) {
    QWidget* view = detailView_;
    dropView(view, 2);
    detailView_ = nullptr;
    detailKey_ = detailKey;
    if (detailFeedbackId_) {
      detailView_ = new CommonFeedbackDetailWidget(*detailFeedbackId_, CommonFeedbackDetailConfig{}, services_.repository);
      hookDetail(detailView_);
      slots_[2]->layout()->addWidget(detailView_);
    }
  }

  // The form needs both the id and the type; with either missing the key is empty and an existing
  // form is dropped.
  const bool followUpSet = followUpFeedbackId_.has_value() && followUpType_.has_value();
  const QString followUpKey =
      followUpSet ? QStringLiteral("followup_%1_%2").arg(*followUpFeedbackId_).arg(followUpSerial_) : QString();
  if (followUpKey != followUpKey_) {
    QWidget* view = followUpView_;
    dropView(view, 3);
    followUpView_ = nullptr;
    followUpKey_ = followUpKey;
    if (followUpSet) {
      followUpView_ = new CommonFeedbackSubmitWidget(
          CommonFeedbackSubmitConfig::followUp(*followUpFeedbackId_, *followUpType_), services_.submit);
      hookSubmit(followUpView_, true);
      slots_[3]->layout()->addWidget(followUpView_);
    }
  }
  // Switched last, when the page to be shown already has its view.
  stack_->setCurrentIndex(panelState_);
}

// Callers change the ids and flags first and then call this, since the rebuild works from them.
void FeedbackPanelWidget::setPanelState(int state) {
  panelState_ = state;
  rebuildViews();
  publishHeader();
}

void FeedbackPanelWidget::publishHeader() {
  static const char* const titles[] = {"feedbackSubmitTitle", "feedbackMyTitle", "feedbackDetailTitle",
                                       "feedbackFollowUpEntry"};
  FeedbackPanelHeader next;
  // The titles are indexed by panel state, so their order must follow the slots from 0 to 3.
  next.title = keyText(titles[panelState_]);
  QPointer<FeedbackPanelWidget> self(this);
  // The header can be held outside the panel and outlive it, so its callbacks go through the
  // guarded pointer.
  next.onBack = [self]() -> kit::Task<void> {
    if (!self) co_return;
    auto back = self->onBack();
    co_await back;
  };
  // Only the submit form and the detail offer a right action; for the list and the follow-up form
  // it stays unset.
  if (panelState_ == 0) {
    next.rightAction = FeedbackPanelRightAction{common::sharedIcon(QStringLiteral("my_feedback.svg")),
                                                QStringLiteral("feedback.my_feedback.entry"), [self] {
                                                  if (self) self->openList();
                                                }};
  } else if (panelState_ == 2) {
    next.rightAction = FeedbackPanelRightAction{common::sharedIcon(QStringLiteral("delete.svg")),
                                                QStringLiteral("feedback.detail.delete"), [self] {
                                                  if (self) auto asking = self->confirmDelete();
                                                }};
  }
  // The whole header is replaced, so no action of the previous view is left behind.
  header->update([&](std::optional<FeedbackPanelHeader>& held) { held = std::move(next); });
}

void FeedbackPanelWidget::openList() {
  // Stays true under the detail and the follow-up form, so going back finds the same list with its
  // filter.
  listOpened_ = true;
  setPanelState(1);
}

void FeedbackPanelWidget::goDetail(const QString& feedbackId) {
  // Another id gives another key and so a new detail view; the id already open keeps its view.
  detailFeedbackId_ = feedbackId;
  setPanelState(2);
}

// --- leaving and deleting ---

kit::Task<bool> FeedbackPanelWidget::confirmLeave() {
  // This function does not test the flag itself: canExit() and onBack() do so before they call it.
  dialogOpen_ = true;
  auto alive = alive_;
  auto dialog = FeedbackConfirmDialog::show(this, keyText("feedbackLeaveTitle"), keyText("feedbackLeaveDesc"),
                                            keyText("cancel"), keyText("feedbackLeaveConfirm"),
                                            QStringLiteral("feedback.leave"), FeedbackDialogIcon::warning);
  const std::optional<bool> answer = co_await dialog;
  // The panel may be destroyed while the dialog is open, and then dialogOpen_ must not be touched.
  if (!*alive) co_return false;
  dialogOpen_ = false;
  // A dialog that ends without an answer counts as staying, just like a plain no.
  co_return answer == std::optional<bool>(true);
}

kit::Task<bool> FeedbackPanelWidget::canExit() {
  // Only one panel dialog at a time: leaving waits for the open one to end.
  if (dialogOpen_) co_return false;
  // The new-feedback form keeps its input behind the list and the detail, so it is
  // asked about in every view; the follow-up form in its own.
  const bool dirty = (submitController_ != nullptr && submitController_->isDirty()) ||
                     (panelState_ == 3 && followUpController_ != nullptr && followUpController_->isDirty());
  // Without unsaved input the answer is yes and no dialog appears.
  if (!dirty) co_return true;
  auto ask = confirmLeave();
  co_return co_await ask;
}

kit::Task<void> FeedbackPanelWidget::onBack() {
  if (dialogOpen_) co_return;
  auto alive = alive_;
  // Each call goes one step back, from 3 to 2, 2 to 1 and 1 to 0. From 0 the panel itself asks to
  // close.
  switch (panelState_) {
    case 3: {
      if (followUpController_ != nullptr && followUpController_->isDirty()) {
        auto ask = confirmLeave();
        const bool leave = co_await ask;
        // The panel may have left the follow-up form while the dialog was open, and then the
        // answer no longer applies.
        if (!*alive || !leave || panelState_ != 3) co_return;
      }
      followUpFeedbackId_.reset();
      followUpType_.reset();
      setPanelState(2);
      co_return;
    }
    case 2:
      // Dropping the id drops the view too, so opening the same thread again builds a new detail.
      detailFeedbackId_.reset();
      setPanelState(1);
      co_return;
    case 1:
      // Drops the list view, so the next opening starts with a new controller and the filter on
      // all.
      listOpened_ = false;
      setPanelState(0);
      co_return;
    default: {
      auto check = canExit();
      const bool leave = co_await check;
      if (!*alive || !leave) co_return;
      // Comes last because the host may delete the panel inside this call; no member is used after
      // it.
      if (onClose) onClose();
      co_return;
    }
  }
}

kit::Task<void> FeedbackPanelWidget::confirmDelete() {
  if (dialogOpen_ || detailController_ == nullptr) co_return;
  dialogOpen_ = true;
  auto alive = alive_;
  // Remembers which detail the question is about. If that view is gone when the answer comes,
  // nothing is deleted.
  QPointer<CommonFeedbackDetailWidget> detail(detailView_);
  auto dialog = FeedbackConfirmDialog::show(this, keyText("feedbackDeleteTitle"), keyText("feedbackDeleteDesc"),
                                            keyText("cancel"), keyText("feedbackDeleteConfirm"),
                                            QStringLiteral("feedback.delete"), FeedbackDialogIcon::none, true);
  const std::optional<bool> answer = co_await dialog;
  if (!*alive) co_return;
  // Cleared before the answer is judged, so a refusal also frees the panel for the next dialog.
  dialogOpen_ = false;
  if (answer != std::optional<bool>(true) || !detail || detailController_ == nullptr) co_return;
  auto removal = detailController_->confirmDelete();
  co_await removal;
}

}  // namespace app
