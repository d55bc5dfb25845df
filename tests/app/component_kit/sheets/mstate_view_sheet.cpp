// The state view: the three built-in pictures, an SVG asset, the loading state with
// the default spinner and with texts, and the error state with its action line.
#include <QAbstractButton>
#include <QTemporaryDir>
#include <QFile>

#include "sheet_support.h"

#include "app/component_kit/components/mstate_view/m_state_view.h"

namespace {

// Draws the state view as empty, loading and error, with short and long texts, and saves one PNG.
// view() puts each state view in a host of fixed width with no margins, so the texts have exactly
// that width to wrap in, while the height stays free to follow them. main first writes a small SVG
// to a temporary folder for the asset cell, then fills the rows, and leaves one focus step for
// after the page is shown.
QWidget* view(tolm::MStateViewProps props, int width = 260) {
  auto* host = new QWidget;
  host->setFixedWidth(width);
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new tolm::MStateView(std::move(props)));
  return host;
}

}  // namespace

int main(int argc, char** argv) {
  // The folder is deleted with this object, so it lives in main, outside the lambda, and lasts
  // until run() has shown the page and saved the picture.
  QTemporaryDir assets;
  const QString svg = assets.filePath("empty-search.svg");
  {
    // The inner block closes the file at its end, so the whole SVG is on disk before a view is
    // given its path.
    QFile file(svg);
    file.open(QIODevice::WriteOnly);
    file.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="80" viewBox="0 0 120 80">)"
               R"(<rect x="10" y="20" width="100" height="50" rx="8" fill="#E6F4FF"/>)"
               R"(<circle cx="60" cy="42" r="14" fill="none" stroke="#1677FF" stroke-width="4"/></svg>)");
  }
  // Capturing by reference holds here because run() calls the lambda before it returns, while svg
  // is still alive.
  return sheet::run(argc, argv, "mstate_view", [&](sheet::Sheet& page) {
    // The emptyImage property takes either a picture name, such as "simple" or "blue", or the path
    // of an SVG file.
    page.addRow("empty",
                {{"default picture", view({.emptyDescription = "No devices yet",
                                           .emptySecondaryDescription = "Devices you sign in on appear here"})},
                 {"simple", view({.emptyDescription = "No feedback", .emptyImage = "simple"})},
                 {"blue", view({.emptyDescription = "暂无通知", .emptyImage = "blue"})},
                 {"svg asset", view({.emptyDescription = "Nothing found", .emptyImage = svg.toStdString()})}});
    page.addRow("loading",
                {{"spinner only", view({.status = "loading"})},
                 {"with texts", view({.status = "loading",
                                      .loadingDescription = "Loading devices",
                                      .loadingSecondaryDescription = "This takes a moment"})},
                 {"icon spinner", view({.status = "loading", .loadingDescription = "加载中", .loadingIcon = "loading"})}});
    // The first cell's handler does nothing; it is there so that the action line has one. The
    // second cell sets an action text without a handler. The last cell writes "Error" with a
    // capital, which its caption expects to count as unknown and to show the empty state.
    page.addRow("error",
                {{"action line", view({.status = "error",
                                       .errorDescription = "Could not load the list",
                                       .errorActionText = "Retry",
                                       .onErrorAction = [] {}})},
                 {"blue, two lines", view({.status = "error",
                                           .errorDescription = "Network error",
                                           .errorSecondaryDescription = "Check your connection and try again",
                                           .errorImage = "blue",
                                           .errorActionText = "重试"})},
                 {"unknown status = empty", view({.status = "Error", .emptyDescription = "Shown as empty"})}});
    // Long texts wrap at the view's width and show whole; the action line takes the keyboard.
    auto* focused = new tolm::MStateView({.status = "error",
                                          .errorDescription = "Retry",
                                          .errorActionText = "Try again",
                                          .onErrorAction = [] {}});
    // view() returns only the host, but the focus step needs the state view itself. So a host is
    // made with a throwaway view, and that view is swapped for the one kept in focused.
    auto* focusedHost = view({}, 200);
    // Deleting the widget also takes its item out of the layout, so focused becomes the only
    // content and gets the full 200 pixels.
    delete focusedHost->layout()->itemAt(0)->widget();
    focusedHost->layout()->addWidget(focused);
    // At this width the long sentences, Chinese ones included, have to break over several lines,
    // which shows whether the view's height follows its text.
    page.addRow("long texts, width 200",
                {{"empty", view({.emptyDescription = "No devices have signed in to this network during the last thirty days",
                                 .emptySecondaryDescription = "Devices appear here as soon as someone signs in with "
                                                              "an invitation or an authentication key"},
                                200)},
                 {"error with action", view({.status = "error",
                                             .errorDescription = "The service node did not answer before the time limit",
                                             .errorSecondaryDescription = "服务节点在规定时间内没有响应，请检查网络连接后再试一次",
                                             .errorActionText = "Try the connection again with another service node",
                                             .onErrorAction = [] {}},
                                            200)},
                 {"loading", view({.status = "loading",
                                   .loadingDescription = "Fetching the devices of every network you belong to",
                                   .loadingSecondaryDescription = "Large networks take a few seconds"},
                                  200)},
                 {"action focused by keyboard", focusedHost}});
    // Focus waits until the page is shown. Only the pointer is copied, as the host on the page
    // owns the widget by then. If the view held several buttons, the last one would keep the
    // focus.
    page.afterShow([focused] {
      for (auto* action : focused->findChildren<QAbstractButton*>()) action->setFocus(Qt::TabFocusReason);
    });
  });
}
