/*
 * Builds the filter pills once and swaps the body below them to match the controller. Listeners on
 * the filter, the load state and the items all lead to rebuildBody(), which picks one face and
 * puts a fresh widget into the slot. The cards get their own copy of the filtered threads in a new
 * model, so a change replaces the list instead of editing it. Taps and retries go to the
 * controller, whose changes come back through the same listeners.
 */
#include "app/shared/modules/feedback/feedback_list_widget.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "app/component_kit/components/mstate_view/m_state_view.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/feedback/loading_widget.h"
#include "app/shared/common/ui/feedback/network_error_view.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/shared/modules/feedback/feedback_card_list_view.h"
#include "app/shared/modules/feedback/feedback_list_model.h"
#include "app/shared/modules/feedback/feedback_submit_widget.h"

namespace app {

namespace {

// The kit's own state pictures: the shared assets hold no error or empty picture.
constexpr char kStatePicture[] = "";

QString keyText(const char* key) { return appui::translate(QString::fromLatin1(key)); }

}  // namespace

CommonFeedbackListWidget::CommonFeedbackListWidget(CommonFeedbackListConfig config,
                                                   std::shared_ptr<FeedbackRepository> repository, QWidget* parent)
    : BaseView(parent), config_(config), repository_(std::move(repository)) {}

CommonFeedbackListWidget::~CommonFeedbackListWidget() {
  // The listeners capture a bare this, so they are dropped before the members they use are
  // destroyed.
  watches_.clear();
  networkWatch_.cancel();
}

std::shared_ptr<CommonFeedbackListController> CommonFeedbackListWidget::createController() {
  return std::make_shared<CommonFeedbackListController>(repository_);
}

// Null until buildContent() has made the slot.
QWidget* CommonFeedbackListWidget::body() const { return bodySlot_ != nullptr ? bodySlot_->part() : nullptr; }

void CommonFeedbackListWidget::buildContent() {
  // A repeated call renews only the body. Running the rest again would double the pills and the
  // listeners.
  if (built_) {
    rebuildBody();
    return;
  }
  built_ = true;
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(static_cast<int>(tolm::TolmTheme::spacing.m()));
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(tolm::TolmTheme::spacing.s()));
  // The order here must match names below and the order array in the filter listener, because
  // pills are told apart by index.
  const std::pair<FeedbackFilter, const char*> filters[] = {
      {FeedbackFilter::all, "feedbackFilterAll"},
      {FeedbackFilter::pending, "feedbackStatusPending"},
      {FeedbackFilter::replied, "feedbackStatusReplied"}};
  const char* names[] = {"feedback.my_feedback.tab.all", "feedback.my_feedback.tab.pending",
                         "feedback.my_feedback.tab.replied"};
  CommonFeedbackListController* c = controller();
  for (int i = 0; i < 3; ++i) {
    const FeedbackFilter filter = filters[i].first;
    QPointer<CommonFeedbackListWidget> self(this);
    // A tap only sets the controller's filter; the pills change their look when the filter
    // listener runs.
    auto* pill = new FeedbackTypePill(keyText(filters[i].second), c->filter.value() == filter, [self, filter] {
      if (self && self->controller()) self->controller()->onFilterChanged(filter);
    });
    pill->setObjectName(QString::fromLatin1(names[i]));
    pills_.push_back(pill);
    row->addWidget(pill, 1);
  }
  root->addLayout(row);
  bodySlot_ = new appui::PartSlot;
  bodySlot_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  root->addWidget(bodySlot_, 1);
  watches_.push_back(c->filter.listen([this](const FeedbackFilter& filter) {
    const FeedbackFilter order[] = {FeedbackFilter::all, FeedbackFilter::pending, FeedbackFilter::replied};
    // With pending chosen, pill 1 is selected and pills 0 and 2 are cleared.
    for (std::size_t i = 0; i < pills_.size(); ++i) pills_[i]->setSelected(order[i] == filter);
    rebuildBody();
  }));
  watches_.push_back(c->loadState.listen([this](const LoadState&) { rebuildBody(); }));
  watches_.push_back(
      c->items.listen([this](const std::vector<CommonFeedbackListController::Summary>&) { rebuildBody(); }));
  // The first body is drawn directly, without waiting for a listener to report a change.
  rebuildBody();
}

void CommonFeedbackListWidget::rebuildBody() {
  CommonFeedbackListController* c = controller();
  if (c == nullptr || bodySlot_ == nullptr) return;
  // The subscription belongs to the error view that is about to be replaced. errorView() passes it
  // on again if the next face needs it.
  networkWatch_.cancel();
  // Points into the old body, so it is cleared before the swap. Only listView() sets it, which
  // leaves cardView() null for the other faces.
  cards_ = nullptr;
  const LoadState state = c->loadState.value();
  // Loading and error are tested before the items, so threads kept from an earlier load do not
  // show during a reload or after a failure.
  if (state == LoadState::loading) {
    face_ = Face::loading;
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->addStretch(1);
    layout->addWidget(new appui::LoadingWidget(24, 100), 0, Qt::AlignCenter);
    layout->addStretch(1);
    bodySlot_->setPart(box);
    return;
  }
  if (state == LoadState::error) {
    face_ = Face::error;
    bodySlot_->setPart(errorView());
    return;
  }
  std::vector<CommonFeedbackListController::Summary> shown = c->visible();
  // A filter without matches looks the same as having no threads: five replied threads with
  // pending chosen give the empty face.
  if (shown.empty()) {
    face_ = Face::empty;
    bodySlot_->setPart(emptyView());
    return;
  }
  face_ = Face::list;
  bodySlot_->setPart(listView(std::move(shown)));
}

QWidget* CommonFeedbackListWidget::errorView() {
  QPointer<CommonFeedbackListWidget> self(this);
  appui::NetworkErrorViewOptions options;
  options.objectName = QStringLiteral("feedback.my_feedback.error");
  options.retryIdentifier = "feedback.my_feedback.retry";
  // The retry needs no redraw of its own: load() changes the load state, and that listener
  // replaces this view.
  options.onRetry = [self] {
    if (self && self->controller()) auto loading = self->controller()->load();
  };
  return appui::networkErrorView(std::move(options), networkWatch_);
}

QWidget* CommonFeedbackListWidget::emptyView() {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->addStretch(1);
  tolm::MStateViewProps props;
  props.status = "empty";
  props.emptyDescription = keyText("feedbackEmptyTitle").toStdString();
  props.emptyImage = kStatePicture;
  auto* view = new tolm::MStateView(std::move(props));
  view->setObjectName(QStringLiteral("feedback.my_feedback.empty"));
  layout->addWidget(view, 0, Qt::AlignCenter);
  layout->addStretch(1);
  return box;
}

QWidget* CommonFeedbackListWidget::listView(std::vector<CommonFeedbackListController::Summary> shown) {
  QPointer<CommonFeedbackListWidget> self(this);
  // The model takes over the filtered copy and starts with at most kBatch rows, so 250 threads
  // open with 100. A tapped card reports its id, which the controller turns into navigation.
  cards_ = new FeedbackCardListView(new FeedbackListModel(std::move(shown), kBatch), [self](const QString& id) {
    if (self && self->controller()) self->controller()->openDetail(id);
  });
  cards_->setObjectName(QStringLiteral("feedback.my_feedback.list"));
  cards_->setAccessibleName(keyText("feedbackMyTitle"));
  return cards_;
}

}  // namespace app
