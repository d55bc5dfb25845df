// The notices page: one card per active notice, newest first, with the unread dot,
// a two-line description that expands on a tap, and a "view details" button when
// the notice leads somewhere; a spinner while the first fetch runs and an empty
// state with a link to the web site. F5 and Ctrl+R fetch again.
#pragma once

#include <QColor>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

#include "app/kit/subscription.h"
#include "app/shared/common/widgets/tap_area.h"
#include "app/shared/generated/manager_client.pb.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace app {

class CommonEventNoticeController;
class EventNoticeDot;

// A notice's description for the card's width, laid out as plain text.
class NoticeDescriptionView : public QWidget {
 public:
  explicit NoticeDescriptionView(QWidget* parent = nullptr);
  void setContent(QString text, bool expanded, QString moreLabel, QString collapseLabel);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // What is shown at the current width.
  QString shownText() const;
  bool isShortened() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Fitted;
  const Fitted& fittedFor(int width) const;

  QString text_;
  bool expanded_ = false;
  QString more_;
  QString collapse_;
  mutable std::shared_ptr<Fitted> fitted_;
};

class NoticeCard : public common::TapArea {
 public:
  explicit NoticeCard(QWidget* parent = nullptr);
  void setNotice(const manager::v25::client::Campaign::Info& notice, bool unread, bool expanded);
  NoticeDescriptionView* description() const { return description_; }
  common::TapArea* detailsButton() const { return details_; }
  EventNoticeDot* dot() const { return dot_; }
  QLabel* titleLabel() const { return title_; }
  std::function<void()> onDetails;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* tag_ = nullptr;
  EventNoticeDot* dot_ = nullptr;
  QLabel* title_ = nullptr;
  NoticeDescriptionView* description_ = nullptr;
  QLabel* date_ = nullptr;
  common::TapArea* details_ = nullptr;
};

class CommonEventNoticeWidget : public QWidget {
 public:
  explicit CommonEventNoticeWidget(std::optional<QString> focusCampaignId = std::nullopt, QWidget* parent = nullptr);
  ~CommonEventNoticeWidget() override;
  // The colour under the cards, for the page that hosts the list to fill its sides with.
  static QColor pageColor();

  enum class View { loading, cards, empty };
  View view() const { return view_; }
  NoticeCard* card(const QString& campaignId) const;
  QScrollArea* scrollArea() const { return scroll_; }
  common::TapArea* websiteLink() const { return website_; }
  bool scrolledToFocus() const { return scrolledToFocus_; }
  bool isExpanded(const QString& campaignId) const;
  void rebuild();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void cardTapped(const QString& campaignId);
  void maybeScrollToFocus();

  std::optional<QString> focusCampaignId_;
  std::shared_ptr<CommonEventNoticeController> controller_;
  QSet<QString> expandedKeys_;
  std::map<QString, QPointer<NoticeCard>> cards_;
  bool scrolledToFocus_ = false;
  View view_ = View::loading;
  QWidget* loading_ = nullptr;
  QWidget* empty_ = nullptr;
  common::TapArea* website_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* cardColumn_ = nullptr;
  kit::Subscription revisionWorker_;
  kit::Subscription loadingWorker_;
};

}  // namespace app
