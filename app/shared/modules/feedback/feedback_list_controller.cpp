/*
 * Fetches the account's feedback threads and hands the view a filtered copy of them. load()
 * announces loading, awaits the repository and then stores either the new items or an error.
 * visible() works out its answer at each call from the held items and the current filter, so a
 * change of filter needs no new request. Opening a thread leaves here as a navigation action for
 * the host to handle.
 */
#include "app/shared/modules/feedback/feedback_list_controller.h"

#include "app/shared/common/utils/date_util.h"
#include "app/shared/modules/feedback/feedback_repository_factory.h"

namespace app {

using appbase::UiActionType;

QString feedbackListDate(const QString& raw) {
  const QString formatted = apputil::DateUtil::formatDateTimeStr(raw, QStringLiteral("yyyy-MM-dd"));
  if (!formatted.isEmpty()) return formatted;
  // A 19-character text that could not be formatted is cut to its first 10; one of 9 passes whole.
  return raw.size() > 9 ? raw.left(10) : raw;
}

CommonFeedbackListController::CommonFeedbackListController(std::shared_ptr<FeedbackRepository> repository)
    : repository_(repository ? std::move(repository) : makeFeedbackRepository()) {}

CommonFeedbackListController::~CommonFeedbackListController() { *alive_ = false; }

void CommonFeedbackListController::init() { auto loading = load(); }

kit::Task<void> CommonFeedbackListController::load() {
  // Advancing before the capture makes this ticket the newest and turns those of waiting loads
  // stale.
  loads_.advance();
  const kit::Generation::Ticket ticket = loads_.capture();
  loadState.set(LoadState::loading);
  // Copied into the coroutine, since the controller may be destroyed during the await. It is
  // tested before any member is touched.
  auto alive = alive_;
  std::shared_ptr<FeedbackRepository> repository = repository_;
  if (!repository) {
    loadState.set(LoadState::error);
    co_return;
  }
  auto call = repository->list();
  FeedbackResult<std::vector<Summary>> result = co_await call;
  if (!*alive || ticket.isStale()) co_return;
  if (!result.ok()) {
    loadState.set(LoadState::error);  // the items stay as they were
    co_return;
  }
  // The items go in before the state, so a listener woken by the data state already finds the new
  // list.
  items.update([&](std::vector<Summary>& held) { held = std::move(result.value()); });
  loadState.set(LoadState::data);
}

std::vector<CommonFeedbackListController::Summary> CommonFeedbackListController::visible() const {
  const FeedbackFilter current = filter.value();
  if (current == FeedbackFilter::all) return items.value();
  std::vector<Summary> shown;
  // For pending the right side is false, so threads without a reply match.
  for (const Summary& summary : items.value())
    if (summary.replied() == (current == FeedbackFilter::replied)) shown.push_back(summary);
  return shown;
}

void CommonFeedbackListController::openDetail(const QString& feedbackId) {
  emitUiAction(UiActionType::commonNavigate, QStringLiteral("/feedback_detail"), feedbackId);
}

}  // namespace app
