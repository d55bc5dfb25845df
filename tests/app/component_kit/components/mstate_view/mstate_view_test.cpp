/*
 * Puts MStateView into a shown host widget and checks which parts appear for each status, where
 * they are placed, what is painted, and how the error action reacts to mouse and keyboard. Hosted
 * runs the event loop once after showing, so geometry is settled when a test reads it, and parts
 * are looked up by object name. Image tests paint a widget into a transparent picture and sample
 * pixels; their sources are files in a temporary directory or a local HTTP server.
 */
#include "tests/app/component_kit/focus_ring_probe.h"
#include "app/component_kit/components/mstate_view/m_state_view.h"

#include <gtest/gtest.h>

#include <QAccessible>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "app/component_kit/components/mlist_row/styled_text.h"
#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mstate_view/state_image.h"
#include "tests/app/component_kit/components/mstate_view/loopback_http_server.h"

namespace tolm {
namespace {

// The view in a host of the given size, laid out by a layout like a page would.
struct Hosted {
  Hosted(MStateViewProps props, QSize size = {400, 600}) {
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; addWidget then gives it to host, which deletes it. The view
    // pointer is thus valid only as long as the host is.
    view = new MStateView(std::move(props));
    layout->addWidget(view);
    // A view that doesn't ask for extra height gets a stretch below it, which takes the spare
    // room, so the view keeps its own height at the top. A view that does ask is left alone to
    // fill the host, as the centred case needs.
    if (!view->sizePolicy().verticalStretch() && view->sizePolicy().verticalPolicy() != QSizePolicy::Expanding) {
      layout->addStretch(1);
    }
    host.resize(size);
    host.show();
    // Delivers the pending show and layout events. Without it the parts could still have their
    // sizes from before the layout ran.
    QApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const char* key) const {
    // By name, then by type: the kit's widgets have no meta-objects of their own.
    return dynamic_cast<T*>(view->findChild<QWidget*>(key));
  }
  // Gives the part's rectangle in the view's coordinates, however deeply the part is nested. A
  // missing part gives a null QRect with top 0 and width 0, so the comparison fails instead of the
  // test crashing.
  QRect rectOf(const char* key) const {
    QWidget* w = find(key);
    return w ? QRect(w->mapTo(view, QPoint(0, 0)), w->size()) : QRect();
  }
  QWidget host;
  MStateView* view = nullptr;
};

// The default spinner, found by its object name (MSpinner has no meta-object of its own).
MSpinner* spinnerIn(const QWidget& view) { return dynamic_cast<MSpinner*>(view.findChild<QWidget*>("mspinner")); }

// The point is in the widget's own coordinates. The flags leave out DrawWindowBackground, so
// places the widget doesn't paint keep the transparent fill and can be recognised by alpha 0.
QColor pixelOf(QWidget* widget, QPoint at) {
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image.pixelColor(at);
}

// Encodes a one-colour PNG in memory. A test can write it to a file or serve it, then look for the
// same colour in the painted widget.
QByteArray pngOf(QColor color, QSize size) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(MStateView, StatusIsParsedOnBuild) {
  // With a capital letter the word is no known status, so the view shows the empty state and its
  // default illustration, not a spinner.
  Hosted capital(MStateViewProps{.status = "Loading"});
  EXPECT_EQ(capital.view->status(), "empty");
  EXPECT_TRUE(capital.find("mstateview-default-image"));
  Hosted spaced(MStateViewProps{.status = " loading "});
  EXPECT_EQ(spaced.view->status(), "loading");
  EXPECT_TRUE(spinnerIn(*spaced.view));
}

TEST(MStateView, LoadingShowsSpinnerThenGapAndOnlyThePresentLines) {
  Hosted bare(MStateViewProps{.status = "loading"});
  auto* spinner = spinnerIn(*bare.view);
  ASSERT_TRUE(spinner);
  EXPECT_EQ(spinner->size(), QSize(24, 24));
  // The spinner is centred in the 400 wide view: (400 - 24) / 2 = 188.
  EXPECT_EQ(spinner->mapTo(bare.view, QPoint(0, 0)).x(), (400 - 24) / 2);
  EXPECT_EQ(bare.view->content()->height(), 24);  // no spacer without texts

  Hosted second(MStateViewProps{.status = "loading", .loadingSecondaryDescription = "Fetching devices"});
  EXPECT_FALSE(second.find("mstateview-loading-description"));
  // Spinner height plus loading gap, so 32. No room is kept for the first line when only the
  // second is given.
  EXPECT_EQ(second.rectOf("mstateview-loading-secondary-description").top(), 24 + 8);
  EXPECT_EQ(second.rectOf("mstateview-loading-secondary-description").width(), 400);

  Hosted both(MStateViewProps{.status = "loading", .loadingDescription = "Loading", .loadingSecondaryDescription = "x"});
  EXPECT_EQ(both.rectOf("mstateview-loading-description").top(), 32);
  // The first line starts at 32 and is 21 high, which puts the second at 53.
  EXPECT_EQ(both.rectOf("mstateview-loading-secondary-description").top(), 32 + 21);  // 14 x 1.5, no text gap
}

TEST(MStateView, GivenIndicatorReplacesTheDefaultSpinner) {
  // Made without a parent, because the view takes it over: below, its parent is the view's content
  // widget, which then deletes it.
  auto* own = new QWidget;
  own->setFixedSize(40, 10);
  Hosted hosted(MStateViewProps{.status = "loading",
                                .loadingIcon = "settings",
                                .loadingIndicator = own,
                                .loadingSpinnerVariant = VariantConfig()});
  EXPECT_FALSE(spinnerIn(*hosted.view));
  EXPECT_EQ(own->parentWidget(), hosted.view->content());
  EXPECT_EQ(hosted.view->content()->height(), 10);
}

TEST(MStateView, ErrorActionPlainTappableAndAccessible) {
  // Without a handler the action is plain text; the tap wrapper is only made when there is
  // something to call.
  Hosted plain(MStateViewProps{.status = "error", .errorDescription = "Failed", .errorActionText = "Retry"});
  EXPECT_TRUE(plain.find("mstateview-error-action"));
  EXPECT_FALSE(plain.find("mstateview-error-action-tap"));

  int taps = 0;
  Hosted tappable(MStateViewProps{.status = "error",
                                  .errorDescription = "Failed",
                                  .errorActionText = "Retry",
                                  .errorActionSemanticIdentifier = " devices.retry ",
                                  .onErrorAction = [&] { ++taps; }});
  // The screen's identifier takes the place of the part's key; a reader says the text.
  QWidget* tap = tappable.find("devices.retry");
  ASSERT_TRUE(tap);
  EXPECT_EQ(tap->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(tap)->text(QAccessible::Name), "Retry");
  EXPECT_TRUE(tap->findChild<QWidget*>("mstateview-error-action"));
  // Clicks two pixels from the right edge, so the whole width of the wrapper has to take the tap
  // and not just the text in it.
  QTest::mouseClick(tap, Qt::LeftButton, {}, QPoint(tap->width() - 2, tap->height() / 2));  // far from the glyphs
  EXPECT_EQ(taps, 1);

  // Text made of spaces counts as no action.
  Hosted blank(MStateViewProps{.status = "error", .errorActionText = "   "});
  EXPECT_FALSE(blank.find("mstateview-error-action"));
  // The action belongs to the error status, so the same text is ignored when the status is
  // "empty".
  Hosted empty(MStateViewProps{.status = "empty", .errorActionText = "Retry"});
  EXPECT_FALSE(empty.find("mstateview-error-action"));
}

TEST(MStateView, EmptyAndErrorTakeTheirOwnTextsAndImage) {
  // Texts and images for both states are set at once, so a part taken from the wrong state would
  // show up. The same props are used again below with only the status changed.
  MStateViewProps props{.status = "error",
                        .emptyDescription = "Nothing here",
                        .emptyImage = "simple",
                        .errorDescription = "Failed",
                        .errorSecondaryDescription = "Check the network",
                        .errorImage = "blue"};
  Hosted error(props);
  EXPECT_TRUE(error.find("mstateview-blue-image"));
  EXPECT_EQ(error.find<StyledText>("mstateview-description")->text(), "Failed");
  // The secondary line of an error sits in a tap wrapper although no handler was given here.
  EXPECT_TRUE(error.find("mstateview-secondary-description-tap"));
  // The description starts right under the image, which is 150 high, with no gap between them.
  EXPECT_EQ(error.rectOf("mstateview-description").top(), 150);
  props.status = "empty";
  Hosted empty(props);
  EXPECT_TRUE(empty.find("mstateview-simple-image"));
  EXPECT_EQ(empty.find<StyledText>("mstateview-description")->text(), "Nothing here");
  // The empty state has no secondary text of its own, and the one written for errors must not
  // stand in for it.
  EXPECT_FALSE(empty.find("mstateview-secondary-description"));
}

TEST(MStateView, IllustrationsAreDrawn) {
  // No status is given, yet the empty image is used: "empty" is the state a view starts from.
  Hosted hosted(MStateViewProps{.emptyImage = "blue"});
  QWidget* image = hosted.find("mstateview-blue-image");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(150, 150));
  EXPECT_EQ(pixelOf(image, QPoint(75, 105)), QColor("#E6F4FF"));        // box body
  EXPECT_EQ(pixelOf(image, QPoint(75, 72)), QColor("#1677FF"));         // first text line
  // The corner has to stay transparent, which shows that the illustration paints no background of
  // its own.
  EXPECT_EQ(pixelOf(image, QPoint(5, 5)).alpha(), 0);
  Hosted plain(MStateViewProps{});
  EXPECT_EQ(pixelOf(plain.find("mstateview-default-image"), QPoint(75, 40)), QColor("#BFD6FF"));  // the lid
}

TEST(MStateView, AssetImagesRasterAndSvg) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString png = dir.filePath("empty-box");  // a slash and no suffix: a raster asset
  {
    // The inner scope ends before a view is built, so the file is closed and its bytes are on disk
    // when the image is loaded.
    QFile file(png);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pngOf(QColor("#22AA44"), {40, 20}));
  }
  // The suffix is in capitals on purpose: the kind must still come out as an SVG asset.
  const QString svg = dir.filePath("EMPTY.SVG");
  {
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)"
               R"(<rect width="10" height="10" fill="#AA2244"/></svg>)");
  }
  Hosted raster(MStateViewProps{.emptyImage = png.toStdString()});
  auto* rasterImage = raster.find<StateImage>("mstateview-asset-image");
  ASSERT_TRUE(rasterImage);
  EXPECT_EQ(rasterImage->kind(), StateImage::Kind::rasterAsset);
  EXPECT_TRUE(rasterImage->hasPicture());
  // 40 x 20 fitted into 150 x 150: 150 x 75, centred.
  EXPECT_EQ(pixelOf(rasterImage, QPoint(75, 75)), QColor("#22AA44"));
  // The fitted picture covers y from 37.5 to 112.5, so y = 30 lies in the empty band above it.
  EXPECT_EQ(pixelOf(rasterImage, QPoint(75, 30)).alpha(), 0);

  Hosted vector(MStateViewProps{.status = "error", .errorImage = svg.toStdString()});
  auto* svgImage = vector.find<StateImage>("mstateview-asset-image");
  ASSERT_TRUE(svgImage);
  EXPECT_EQ(svgImage->kind(), StateImage::Kind::svgAsset);
  EXPECT_EQ(pixelOf(svgImage, QPoint(75, 75)), QColor("#AA2244"));

  // A path that can't be loaded keeps its asset widget and just has no picture; building the view
  // must not fail.
  Hosted missing(MStateViewProps{.emptyImage = "no/such/picture.png"});
  EXPECT_FALSE(missing.find<StateImage>("mstateview-asset-image")->hasPicture());
}

TEST(MStateView, NetworkImageLoadsFromAnHttpAddress) {
  // Declared before the host, so the server outlives the widget that loads from it.
  tolm_test::LoopbackHttpServer server(pngOf(QColor("#3355CC"), {20, 20}), "image/png");
  ASSERT_TRUE(server.listening());
  Hosted hosted(MStateViewProps{.emptyImage = server.url("/empty.png").toStdString()});
  auto* image = hosted.find<StateImage>("mstateview-network-image");
  ASSERT_TRUE(image);
  // Waiting runs the event loop, which drives the server and the client in the same thread. 5000
  // ms is only the upper limit; the wait ends as soon as the picture is there.
  EXPECT_TRUE(QTest::qWaitFor([&] { return image->hasPicture(); }, 5000));
  // One load must cause one request, so showing and laying out the widget may not fetch the
  // picture again.
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(pixelOf(image, QPoint(75, 75)), QColor("#3355CC"));
}

TEST(MStateView, WidthMinimumHeightBottomPaddingAndCentre) {
  Hosted full(MStateViewProps{.emptyDescription = "Nothing"});
  EXPECT_EQ(full.view->content()->width(), 400);
  EXPECT_EQ(full.view->content()->height(), 150 + 21);  // "minHeight" auto: no minimum

  Hosted padded(MStateViewProps{.emptyDescription = "Nothing", .bottomPadding = 100});
  // The padding is part of the content's height: 171 + 100 = 271.
  EXPECT_EQ(padded.view->content()->height(), 150 + 21 + 100);

  auto fixed = mstate_view::getTolmVariant("").copyWith(
      {.layout = Json::parse(R"({"width": "200px", "minHeight": 300, "imageSize": 100})")});
  Hosted narrow(MStateViewProps{.variant = fixed, .emptyDescription = "Nothing"});
  // The image of 100 and one line of text stay well under 300, so minHeight decides the height,
  // while "200px" holds the width below the host's 400.
  EXPECT_EQ(narrow.view->content()->size(), QSize(200, 300));

  Hosted centred(MStateViewProps{.emptyDescription = "Nothing", .center = true}, {400, 600});
  EXPECT_EQ(centred.view->size(), QSize(400, 600));
  // The view fills the host and the content keeps its own height of 171. Its top is 429 / 2, which
  // integer division makes 214.
  EXPECT_EQ(centred.view->content()->geometry(), QRect(0, (600 - 171) / 2, 400, 171));
}

TEST(MStateView, LongTextsWrapWholeAtTheViewsWidth) {
  const std::string long1 = "No devices have signed in to this network during the last thirty days";
  const std::string long2 = "Devices appear here as soon as someone signs in with an invitation";
  const std::string action = "Try the connection again with another service node";
  // The keys are listed from top to bottom, because the overlap check below compares each text
  // with the one before it.
  struct Case {
    MStateViewProps props;
    std::vector<const char*> keys;
  };
  std::vector<Case> cases;
  cases.push_back({{.emptyDescription = long1, .emptySecondaryDescription = long2},
                   {"mstateview-description", "mstateview-secondary-description"}});
  // The handler puts the action text inside the tap wrapper, so wrapping is checked through that
  // extra layer too.
  cases.push_back({{.status = "error", .errorDescription = long1, .errorActionText = action, .onErrorAction = [] {}},
                   {"mstateview-description", "mstateview-error-action"}});
  cases.push_back({{.status = "loading", .loadingDescription = long1, .loadingSecondaryDescription = long2},
                   {"mstateview-loading-description", "mstateview-loading-secondary-description"}});
  for (auto& c : cases) {
    // The props are moved out of the case, which is why the loop variable is not const. A width of
    // 200 is narrow enough to force each text onto several lines.
    Hosted hosted(std::move(c.props), {200, 700});
    // Starts above the view so that the first text may begin at 0.
    int previousBottom = -1;
    for (const char* key : c.keys) {
      SCOPED_TRACE(key);
      auto* line = hosted.find<StyledText>(key);
      ASSERT_NE(line, nullptr);
      // Every wrapped line has its room: the text's height at its width, over one line.
      EXPECT_GT(line->lineCount(line->width()), 1);
      // Less height than this would cut off the last line, and more would leave a hole under the
      // text.
      EXPECT_EQ(line->height(), line->heightForWidth(line->width()));
      const QRect rect = hosted.rectOf(key);
      EXPECT_LE(rect.right(), 200);
      // QRect::bottom() is top + height - 1, so a text that follows directly starts one past this
      // value.
      EXPECT_GE(rect.top(), previousBottom);  // no two texts overlap
      previousBottom = rect.bottom();
    }
    EXPECT_LE(previousBottom, hosted.view->height());
  }
}

TEST(MStateView, ErrorActionRunsFromTheKeyboardWithAFocusRing) {
  int runs = 0;
  Hosted hosted({.status = "error", .errorDescription = "Failed", .errorActionText = "Retry",
                 .onErrorAction = [&] { ++runs; }});
  auto* tap = hosted.find<QAbstractButton>("mstateview-error-action-tap");
  ASSERT_NE(tap, nullptr);
  // Qt gives keyboard focus only to a widget in the active window, so the host has to be active
  // before setFocus.
  tolm_test::showActive(hosted.host);
  tap->setFocus(Qt::TabFocusReason);
  QWidget* ring = tolm_test::shownFocusRing(hosted.host);
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(ring->isVisible());
  // The ring lies 3 pixels outside the button on each side, measured in the host's coordinates.
  EXPECT_EQ(tolm_test::shownFocusRing(hosted.host)->geometry(), QRect(tap->mapTo(&hosted.host, QPoint(0, 0)), tap->size()).adjusted(-3, -3, 3, 3));
  QTest::keyClick(tap, Qt::Key_Return);
  QTest::keyClick(tap, Qt::Key_Space);
  // Return and Space each run the action exactly once, though a click sends both a press and a
  // release.
  EXPECT_EQ(runs, 2);
}

// The handler destroys the view, and with it the button and the callback that is just running. The
// button's key handling therefore must not touch its members or the view once the handler has been
// called.
TEST(MStateView, ActionMayDeleteTheView) {
  auto* host = new QWidget;
  auto* layout = new QVBoxLayout(host);
  // Declared apart from the construction so that the lambda can capture it by reference; it is
  // assigned long before the handler runs.
  MStateView* view = nullptr;
  view = new MStateView({.status = "error", .errorActionText = "Retry", .onErrorAction = [&] {
                           delete view;
                           view = nullptr;
                         }});
  layout->addWidget(view);
  host->show();
  QApplication::processEvents();
  auto* tap = dynamic_cast<QAbstractButton*>(view->findChild<QWidget*>("mstateview-error-action-tap"));
  ASSERT_NE(tap, nullptr);
  QTest::keyClick(tap, Qt::Key_Space);
  EXPECT_EQ(view, nullptr);
  // The deleted view has already taken itself off the host's list of children, so this doesn't
  // delete it a second time.
  delete host;
}

}  // namespace
}  // namespace tolm
