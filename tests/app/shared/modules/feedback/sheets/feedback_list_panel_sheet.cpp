// Picture sheets of the "my feedback" list and the feedback side panel, in English
// and Chinese, narrow and wide. Writes feedback_list.png and feedback_panel.png.
#include "sheet_support.h"

#include <QDir>
#include <QHBoxLayout>
#include <QStackedWidget>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/modules/feedback/feedback_card_list_view.h"
#include "app/shared/modules/feedback/feedback_detail_widget.h"
#include "app/shared/modules/feedback/feedback_list_widget.h"
#include "app/shared/modules/feedback/feedback_panel_widget.h"
#include "app/shared/modules/feedback/feedback_submit_widget.h"
#include "tests/support/kit/virtual_loop.h"

namespace {

using namespace app;
namespace pb = manager::v25::client;

// Runs four rounds, each moving the virtual clock on by 1 ms and then handling Qt events, so work
// that one side hands to the other gets several turns. One call passes only 4 ms of virtual time,
// so a longer timer or animation is still running afterwards.
void settle(testsupport::VirtualLoop& loop) {
  for (int i = 0; i < 4; ++i) {
    loop.advance(std::chrono::milliseconds(1));
    QApplication::processEvents();
  }
}

// Builds a throwaway window around a one-page navigator, lets `open` change the built widget, and
// returns a picture of the result. Each call starts from a fresh window, so no widget state passes
// from one cell to the next. The returned label has no parent.
QLabel* windowShot(QSize size, testsupport::VirtualLoop& loop, const std::function<QWidget*()>& content,
                   const std::function<void(QWidget*)>& open = {}) {
  auto* window = new QWidget;
  window->setFixedSize(size);
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(0, 0, 0, 0);
  auto* pages = new QStackedWidget(window);
  column->addWidget(pages);
  auto navigator = std::make_shared<kit::Navigator>(pages);
  QWidget* built = nullptr;
  // The route captures the locals `content` and `built` by reference, so the navigator must not
  // outlive this call. `built` is filled only when the route is built, which has to happen before
  // `open` receives it.
  navigator->define("/page", [&](const QVariant&) {
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor("#F5F6F8"));
    page->setPalette(palette);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    built = content ? content() : nullptr;
    if (built) layout->addWidget(built);
    return page;
  });
  auto first = navigator->push("/page");
  // The root navigator is held as a raw pointer and is process-wide, so it is registered for this
  // one shot and cleared again before the navigator is released.
  appui::setRootNavigator(navigator.get(), window);
  window->show();
  settle(loop);
  if (open) open(built);
  // Settles a second time so that changes made by `open` are laid out and painted before the grab.
  settle(loop);
  auto* label = new QLabel;
  // The grab copies the window and its child widgets into a pixmap, so the label stays valid after
  // the window is deleted.
  label->setPixmap(window->grab());
  // Order matters in this teardown: clear the global pointers first, then drop the navigator, then
  // delete the window with its pages, and drain the loop last, before the next shot begins.
  appui::setRootNavigator(nullptr, nullptr);
  navigator.reset();
  delete window;
  loop.drain();
  return label;
}

// Takes the date as raw text and does not check it, which lets the samples carry malformed dates.
pb::Feedback::List::Summary summary(const char* id, int64_t type, bool replied, const QString& content,
                                    const char* date) {
  pb::Feedback::List::Summary s;
  s.set_id(id);
  s.set_type(type);
  s.set_replied(replied);
  s.set_content(content.toStdString());
  s.set_createdat(date);
  return s;
}

// Each thread covers a different card case: a normal one, a very long text with an unreadable
// date, line breaks with a date that is too short, and an unusual type with empty text and a year
// 1 date. Two are marked replied (b, d) and two are not (a, c), so both values of the flag are
// present.
std::vector<pb::Feedback::List::Summary> sampleThreads() {
  return {summary("a", 3, false, "After the laptop wakes up the tunnel stays connected but no traffic passes.",
                  "2026-03-05T20:30:00Z"),
          summary("b", 2, true,
                  QString("切换 Wi-Fi 后需要手动重连，连接在切换网络后断开，重新连接需要很久。A very long report. ")
                      .repeated(6),
                  "not a date at all"),
          summary("c", 1, false, "Line one\nline two\nline three", "short"),
          summary("d", 9, true, "", "0001-01-01T00:00:00Z")};
}

CommonFeedbackListWidget* list() { return new CommonFeedbackListWidget(); }

// Makes an `open` callback that puts threads straight into the list's controller instead of
// loading them. The filter and items are copied into the callback, but the loop is held by
// reference and must outlive it. The widget passed in must be the one made by `list`, as the cast
// is unchecked.
std::function<void(QWidget*)> withThreads(testsupport::VirtualLoop& loop, FeedbackFilter filter,
                                          std::vector<pb::Feedback::List::Summary> items = sampleThreads()) {
  return [&loop, filter, items](QWidget* w) {
    auto* c = static_cast<CommonFeedbackListWidget*>(w)->controller();
    // The items go in before the state turns to data, so the list does not announce loaded data
    // while still holding the old items.
    c->items.update([&](auto& held) { held = items; });
    c->loadState.set(LoadState::data);
    c->onFilterChanged(filter);
    settle(loop);
  };
}

// Adds one row per width, with the same six cells in the same order, so rows can be compared
// column by column.
void fillList(sheet::Sheet& page, const QString& tag, testsupport::VirtualLoop& loop) {
  for (int width : {360, 1024}) {
    const QSize size(width, 620);
    std::vector<sheet::Sheet::Cell> cells;
    cells.push_back({"loading", windowShot(size, loop, list, [&](QWidget* w) {
                       static_cast<CommonFeedbackListWidget*>(w)->controller()->loadState.set(LoadState::loading);
                     })});
    // Nothing is injected here: the picture shows the state the list reaches by itself within the
    // two settles of `windowShot`, 8 ms of virtual time.
    cells.push_back({"error, network up", windowShot(size, loop, list)});
    cells.push_back({"all", windowShot(size, loop, list, withThreads(loop, FeedbackFilter::all))});
    cells.push_back({"pending", windowShot(size, loop, list, withThreads(loop, FeedbackFilter::pending))});
    cells.push_back({"keyboard on the second card", windowShot(size, loop, list, [&](QWidget* w) {
                       // The threads must be in place first, because the index of row 1 exists
                       // only once the model has at least two rows.
                       withThreads(loop, FeedbackFilter::all)(w);
                       FeedbackCardListView* cards = static_cast<CommonFeedbackListWidget*>(w)->cardView();
                       cards->setFocus(Qt::TabFocusReason);
                       cards->setCurrentIndex(cards->model()->index(1, 0));
                     })});
    // The only item is thread a, which is not replied, so the replied filter is applied to a list
    // that holds no answered thread.
    cells.push_back({"replied, none answered",
                     windowShot(size, loop, list, withThreads(loop, FeedbackFilter::replied, {sampleThreads()[0]}))});
    page.addRow(QString("%1 px %2").arg(width).arg(tag), cells);
  }
}

// The host's title bar over the panel, drawn from the published header.
class HostedPanel final : public QWidget {
 public:
  // Builds the bar's row before listening to the header, because `drawBar` works on `barRow_`
  // whenever the callback runs.
  HostedPanel() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    bar_ = new QWidget;
    bar_->setFixedHeight(40);
    barRow_ = new QHBoxLayout(bar_);
    barRow_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(bar_);
    FeedbackSubmitServices submit;
    submit.zeroLogEnabled = [] { return false; };
    submit.syncDeviceInfo = [] {};
    panel = new FeedbackPanelWidget({nullptr, submit});
    watch_ = panel->header->listen([this](const std::optional<FeedbackPanelHeader>& h) { drawBar(h); });
    column->addWidget(panel, 1);
  }
  FeedbackPanelWidget* panel = nullptr;

 private:
  // Rebuilds the whole bar for each header value instead of updating it. Without a header, the
  // back mark stays and the title is empty.
  void drawBar(const std::optional<FeedbackPanelHeader>& header) {
    // `takeAt` returns null once the row is empty, which ends the loop. It removes only the layout
    // item, so the widget has to be deleted separately or it would stay visible in the bar.
    while (QLayoutItem* item = barRow_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    auto* back = new QLabel(QStringLiteral("‹"));
    QFont f = back->font();
    f.setPixelSize(22);
    back->setFont(f);
    barRow_->addWidget(back);
    auto* title = new QLabel(header ? header->title : QString());
    // Reuses the copied font for the title; the back label keeps its own copy at 22 px.
    f.setPixelSize(16);
    f.setWeight(QFont::Medium);
    title->setFont(f);
    barRow_->addWidget(title, 1);
    if (header && header->rightAction) barRow_->addWidget(makeFeedbackPanelRightAction(*header->rightAction));
  }
  QWidget* bar_;
  QHBoxLayout* barRow_;
  // Members are destroyed before the QWidget base deletes its children, so this subscription goes
  // away while the panel it listens to still exists.
  kit::Subscription watch_;
};

// Uses the same id and text as the first entry of `sampleThreads`, so the detail matches the card
// it is opened from.
pb::Feedback sampleThread() {
  pb::Feedback thread;
  thread.set_id("a");
  thread.set_createdat("2026-03-05T08:30:00+08:00");
  thread.set_type(3);
  thread.set_content("After the laptop wakes up the tunnel stays connected but no traffic passes.");
  auto* reply = thread.add_replies();
  reply->set_createdat("2026-03-06T10:00:00+08:00");
  reply->set_fromadmin(true);
  reply->set_content("Thanks, we are looking into it. 请更新到最新版本后再试。");
  return thread;
}

// The settle between opening and filling gives the list page time to be built before `listView` is
// read.
void toList(FeedbackPanelWidget* p, testsupport::VirtualLoop& loop) {
  p->openList();
  settle(loop);
  withThreads(loop, FeedbackFilter::all)(p->listView());
}
// Goes through the list, as a user would, then overwrites the detail's state with the sample. The
// settle after `openDetail` lets the page's own start-up run first, so the sample is written on
// top of it.
void toDetail(FeedbackPanelWidget* p, testsupport::VirtualLoop& loop) {
  toList(p, loop);
  p->listView()->controller()->openDetail("a");
  settle(loop);
  auto* c = p->detailView()->controller();
  c->feedback.update([](std::optional<pb::Feedback>& held) { held = sampleThread(); });
  c->loadState.set(LoadState::data);
  settle(loop);
}

void fillPanel(sheet::Sheet& page, const QString& tag, testsupport::VirtualLoop& loop) {
  // The cast is unchecked and holds because the widgets passed here are built by `hosted`.
  auto panelOf = [](QWidget* w) { return static_cast<HostedPanel*>(w)->panel; };
  auto hosted = [] { return new HostedPanel; };
  for (int width : {360, 1024}) {
    const QSize size(width, 760);
    std::vector<sheet::Sheet::Cell> cells;
    cells.push_back({"new feedback", windowShot(size, loop, hosted)});
    cells.push_back({"list", windowShot(size, loop, hosted, [&](QWidget* w) { toList(panelOf(w), loop); })});
    cells.push_back({"detail", windowShot(size, loop, hosted, [&](QWidget* w) { toDetail(panelOf(w), loop); })});
    cells.push_back({"follow-up", windowShot(size, loop, hosted, [&](QWidget* w) {
                       toDetail(panelOf(w), loop);
                       panelOf(w)->detailView()->controller()->openFollowUp();
                     })});
    cells.push_back({"leave dialog", windowShot(size, loop, hosted, [&](QWidget* w) {
                       // Enters some text first, so there is an unsent draft when the panel is
                       // asked whether it can exit. The answer is not awaited, because this
                       // callback must return for the picture to be taken.
                       panelOf(w)->submitView()->controller()->onContentChanged("half a report");
                       auto asking = panelOf(w)->canExit();
                     })});
    cells.push_back({"delete dialog", windowShot(size, loop, hosted, [&](QWidget* w) {
                       toDetail(panelOf(w), loop);
                       auto asking = panelOf(w)->confirmDelete();
                     })});
    page.addRow(QString("%1 px %2").arg(width).arg(tag), cells);
  }
}

// Writes to a path such as sheets/feedback_list.png and passes the result on, so that `main` can
// turn it into the exit code.
bool save(sheet::Sheet& page, const QString& folder, const QString& name) {
  page.keepNaturalWidth();
  const QString file = folder + "/" + name + ".png";
  const bool ok = page.save(file);
  qInfo("wrote %s", qPrintable(file));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Must run before QApplication is constructed, since Qt picks its platform plugin there. A value
  // already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sheets");
  QDir().mkpath(folder);
  testsupport::VirtualLoop loop;
  i18n::translator().registerTables(i18n::Languages::keys());
  // Registered before the first widget is built and removed only after both sheets are gone.
  auto config = kit::Locator::instance().put(std::make_shared<ManagerConfig>());
  const std::pair<QLocale, QString> languages[] = {{QLocale(QLocale::English, QLocale::UnitedStates), "(en)"},
                                                   {QLocale(QLocale::Chinese, QLocale::China), "(zh)"}};
  bool ok = true;
  {
    sheet::Sheet page("feedback_list");
    for (const auto& [locale, tag] : languages) {
      // The locale is set before the cells are built, so each set of windows is created in its own
      // language.
      i18n::translator().setLocale(locale);
      fillList(page, tag, loop);
    }
    // `&=` does not short-circuit, so the second sheet is still made and saved when the first one
    // fails.
    ok &= save(page, folder, "feedback_list");
  }
  {
    sheet::Sheet page("feedback_panel");
    for (const auto& [locale, tag] : languages) {
      i18n::translator().setLocale(locale);
      fillPanel(page, tag, loop);
    }
    ok &= save(page, folder, "feedback_panel");
  }
  kit::Locator::instance().remove<ManagerConfig>({}, true);
  return ok ? 0 : 1;
}
