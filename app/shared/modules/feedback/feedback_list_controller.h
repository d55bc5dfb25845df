// The "my feedback" list: the account's threads with a local filter by reply status.
// Only the newest fetch writes, so a list fetched before a deletion never replaces
// the reload after it.
#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "app/kit/future.h"
#include "app/kit/generation.h"
#include "app/kit/observable.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/modules/feedback/feedback_detail_controller.h"
#include "app/shared/net/feedback/feedback_repository.h"

namespace app {

enum class FeedbackFilter { all, pending, replied };

enum class CommonFeedbackListSize { app };

struct CommonFeedbackListConfig {
  CommonFeedbackListSize size = CommonFeedbackListSize::app;
};

// The card's date: "yyyy-MM-dd" in local time, else the raw text's first 10
// characters when it is longer than 9, else the raw text.
QString feedbackListDate(const QString& raw);

class CommonFeedbackListController : public appbase::BaseController {
 public:
  using Summary = manager::v25::client::Feedback::List::Summary;

  // Without a repository: one over the registered manager channel.
  explicit CommonFeedbackListController(std::shared_ptr<FeedbackRepository> repository = nullptr);
  ~CommonFeedbackListController() override;

  kit::Observable<FeedbackFilter> filter{FeedbackFilter::all};
  // Written with update(): messages have no equality.
  kit::Observable<std::vector<Summary>> items;
  kit::Observable<LoadState> loadState{LoadState::loading};

  kit::Task<void> load();
  std::vector<Summary> visible() const;
  void onFilterChanged(FeedbackFilter next) { filter.set(next); }
  void openDetail(const QString& feedbackId);

 protected:
  void init() override;

 private:
  std::shared_ptr<FeedbackRepository> repository_;
  kit::Generation loads_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
