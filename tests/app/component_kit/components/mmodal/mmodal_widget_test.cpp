/*
 * Checks the modal card as a widget: how it sizes itself within its parent, how title, body and
 * footer are placed, and how it follows a parent that is resized, replaced or given later. A card
 * takes its width and height limits from the parent's size, and the body scrolls when the content
 * does not fit. Tests that read child positions show the host and process events first, because
 * those positions are set by the layout; the card's own size is often read straight after
 * construction.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_text.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/theme/theme_resolver.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace {

using tolm::Json;
using tolm::MModal;
using tolm::MModalProps;

// The theme is passed as a pointer, so it has to outlive the card; the theme used here is the
// shared one. Tests change the returned props before they build a card.
MModalProps modalProps(std::string_view variant = "large-modal") {
  MModalProps props;
  props.variant = tolm::mmodal::getTolmVariant(variant);
  props.theme = &tolm::tolmTheme();
  return props;
}

// Resolves a colour token to compare pixels and tints with. The result is dereferenced without a
// check, so the path must exist in the theme.
QColor token(const char* path) { return *tolm::ThemeResolver(tolm::tolmTheme()).resolveColor(Json(path)); }

// A footer of a fixed height, standing in for the dialog's buttons.
QWidget* footerOf(int height) {
  auto* footer = new QWidget;
  footer->setFixedHeight(height);
  return footer;
}

// Gives each test a fresh host that is wider than the card's maximum, so the space limits nothing
// unless a test shrinks it. Cards created with this host as parent are deleted with it.
class MModalTest : public ::testing::Test {
 protected:
  void SetUp() override { host_.resize(1000, 800); }
  QWidget host_;
};

TEST_F(MModalTest, WidthFromPropertyOrVariantWithThePadding) {
  MModalProps props = modalProps();
  props.title = "Title";
  props.bodyText = "Body";
  props.width = 320;
  auto* fixed = new MModal(props, &host_);
  EXPECT_EQ(fixed->width(), 320);
  EXPECT_EQ(fixed->contentPadding(), QMarginsF(24, 24, 24, 24));
  host_.show();
  QApplication::processEvents();
  EXPECT_EQ(fixed->titleRow()->geometry().topLeft(), QPoint(24, 24));
  // The padding of 24 on both sides leaves 320 - 48 = 272 for the title row.
  EXPECT_EQ(fixed->titleRow()->width(), 320 - 48);

  props.width.reset();
  EXPECT_EQ((new MModal(props, &host_))->width(), 420);
}

TEST_F(MModalTest, FollowsTheSpaceItIsGiven) {
  MModalProps props = modalProps();
  props.bodyText = "Body";
  props.width = 320;
  auto* modal = new MModal(props, &host_);
  host_.show();
  host_.resize(300, 800);
  QApplication::processEvents();
  EXPECT_EQ(modal->width(), 300);
  // Dropping the available size lifts the limit, so the card returns to its property width of 320
  // although the host is still 300 wide.
  modal->setAvailableSize(std::nullopt, std::nullopt);
  EXPECT_EQ(modal->width(), 320);
}

TEST_F(MModalTest, TextBodyAndFooterWithoutTitle) {
  MModalProps props = modalProps();
  props.bodyText = "Only a body";
  props.footerWidget = footerOf(44);
  auto* modal = new MModal(props, &host_);
  host_.show();
  QApplication::processEvents();
  EXPECT_EQ(modal->titleRow(), nullptr);
  QScrollArea* body = modal->bodyScrollArea();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->y(), 24);
  // One line of 14 at line height 1.5 is 21 high; then footerGap (24) and the footer.
  EXPECT_EQ(body->height(), 21);
  EXPECT_EQ(modal->footer()->y(), 24 + 21 + 24);
  // The parts add up to 137, which is above the minimum of 100, so the content decides the height
  // here.
  EXPECT_EQ(modal->height(), std::max(100, 24 + 21 + 24 + 44 + 24));
}

// The icon of 20 sits centred in a box of 24, which insets it by 2 on each side. The title text
// starts 32 after the padding, the 24 of that box and 8 more, and the body uses the same indent so
// that both texts share one left edge.
TEST_F(MModalTest, TitleIconIsInsetAndTheBodyLinesUpWithTheTitle) {
  MModalProps props = modalProps("icon-modal");
  props.title = "Delete device";
  props.icon = "warning";
  props.iconColor = "color.semantic.type_fg.warning";
  props.bodyText = "The device will be signed out.";
  props.titleSemanticIdentifier = "devices.delete.title";
  props.bodyTextSemanticIdentifier = "devices.delete.body";
  auto* modal = new MModal(props, &host_);
  host_.show();
  QApplication::processEvents();
  tolm::MIcon* icon = modal->titleIcon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->size(), QSize(20, 20));
  EXPECT_EQ(icon->parentWidget()->size(), QSize(24, 24));
  EXPECT_EQ(icon->mapTo(modal, QPoint(0, 0)), QPoint(24 + 2, 24 + 2));
  EXPECT_EQ(icon->tint(), token("color.semantic.type_fg.warning"));
  EXPECT_EQ(modal->titleText()->mapTo(modal, QPoint(0, 0)).x(), 24 + 32);
  EXPECT_EQ(modal->body()->mapTo(modal, QPoint(0, 0)).x(), 24 + 32);
  EXPECT_EQ(modal->titleText()->objectName(), QString("devices.delete.title"));
  EXPECT_EQ(modal->titleText()->objectName(), QString("devices.delete.title"));
  EXPECT_EQ(modal->body()->objectName(), QString("devices.delete.body"));
  // The identifiers end up as object names, so a widget can be found from the card by its
  // identifier.
  EXPECT_EQ(modal->findChild<QWidget*>("devices.delete.body"), modal->body());
  // icon-modal: section title 16 at weight 500, body in the secondary colour.
  EXPECT_EQ(modal->titleText()->font().pixelSize(), 16);
  EXPECT_EQ(modal->titleText()->font().weight(), QFont::Medium);
  // The cast is unchecked and holds only because this body was made from bodyText; a custom body
  // widget would be something else.
  auto* body = static_cast<tolm::MModalText*>(modal->body());
  EXPECT_EQ(body->color(), token("color.semantic.type_fg.secondary"));
}

TEST_F(MModalTest, IconWithoutColourKeepsItsOwnColours) {
  MModalProps props = modalProps();
  props.title = "Region";
  props.icon = "cn";
  auto* modal = new MModal(props, &host_);
  EXPECT_FALSE(modal->titleIcon()->tint().has_value());
}

TEST_F(MModalTest, NoBodyStillSeparatesTitleAndFooter) {
  MModalProps props = modalProps();
  props.title = "Title";
  props.bodyIsText = false;
  props.footerWidget = footerOf(32);
  auto* modal = new MModal(props, &host_);
  host_.show();
  QApplication::processEvents();
  EXPECT_EQ(modal->body(), nullptr);
  EXPECT_EQ(modal->bodyScrollArea(), nullptr);
  // QRect's bottom is the last row inside the rectangle, so 1 is added to get the edge. With no
  // body there is exactly one gap of 24 between title and footer, not two.
  EXPECT_EQ(modal->footer()->y(), modal->titleRow()->geometry().bottom() + 1 + 24);
}

TEST_F(MModalTest, LongBodyScrollsWhileTitleAndFooterStay) {
  // Shrinks the host before the card is built, so that 80 repeated sentences cannot fit and the
  // height limit applies.
  host_.resize(1000, 400);
  MModalProps props = modalProps();
  props.title = "Terms";
  QString text;
  for (int i = 0; i < 80; ++i) {
    text += "A long body line that keeps going. ";
  }
  props.bodyText = text.toStdString();
  props.footerWidget = footerOf(44);
  auto* modal = new MModal(props, &host_);
  host_.show();
  QApplication::processEvents();
  EXPECT_EQ(modal->height(), 400);
  // The last row of the footer is 400 - 24 - 1 = 375, so the footer rests on the bottom padding
  // while the overflow goes to the body's scroll bar.
  EXPECT_EQ(modal->footer()->geometry().bottom(), 400 - 24 - 1);
  EXPECT_EQ(modal->titleRow()->y(), 24);
  EXPECT_GT(modal->bodyScrollArea()->verticalScrollBar()->maximum(), 0);
}

TEST_F(MModalTest, ShortCardKeepsTheMinimumHeight) {
  MModalProps props = modalProps();
  props.bodyText = "Hi";
  auto* modal = new MModal(props, &host_);
  EXPECT_EQ(modal->height(), 100);
}

TEST_F(MModalTest, CardColoursAndBodyWidget) {
  MModalProps props = modalProps();
  props.bodyIsText = false;
  props.bodyWidget = new QLabel("custom");
  props.width = 320;
  props.height = 200;
  auto* modal = new MModal(props, &host_);
  EXPECT_EQ(modal->size(), QSize(320, 200));
  EXPECT_EQ(modal->body(), props.bodyWidget);
  const QImage image = modal->grab().toImage();
  // The point is 10 above the bottom edge and so inside the bottom padding, where no child covers
  // the card's own background.
  EXPECT_EQ(image.pixelColor(160, 190), token("color.semantic.type_bg.bg-default"));

  // A border of its own colour and width, and no shadow for "none".
  Json json = props.variant.toJson();
  json["appearance"]["borderWidth"] = 2;
  json["appearance"]["borderColor"] = "#FF0000";
  json["appearance"]["shadow"] = "none";
  props.variant = *tolm::VariantConfig::fromJson(json);
  // The label already belongs to the first card, so the second one must not be given the same
  // widget.
  props.bodyWidget = nullptr;
  auto* bordered = new MModal(props, &host_);
  EXPECT_EQ(bordered->graphicsEffect(), nullptr);
  EXPECT_NE(modal->graphicsEffect(), nullptr);
  // Row 0 at the middle of the top edge lies within the border, which is 2 wide.
  EXPECT_EQ(bordered->grab().toImage().pixelColor(160, 0), QColor("#FF0000"));
}

TEST_F(MModalTest, ThreePartInsetsFallBackToTwenty) {
  MModalProps props = modalProps();
  Json json = props.variant.toJson();
  json["layout"]["contentPadding"] = "8 16 8";
  props.variant = *tolm::VariantConfig::fromJson(json);
  props.bodyText = "x";
  // The inset parser rejects three parts, and the card then uses 20 on each side instead of the
  // variant's 24. The card is a temporary and leaves its parent when it is destroyed at the end of
  // the statement.
  EXPECT_EQ(MModal(props, &host_).contentPadding(), QMarginsF(20, 20, 20, 20));
}

TEST_F(MModalTest, ParentGivenLaterIsFollowedAndItsResizesToo) {
  MModalProps props = modalProps();
  props.title = "Sign out of every device?";
  props.bodyText = "Every device of this account is signed out and must sign in again before it reconnects.";
  props.footerWidget = footerOf(44);
  auto* modal = new MModal(props);  // as the registry builds it: no host yet
  // Without a parent there is no space to limit the width, so the card takes its maximum.
  EXPECT_EQ(modal->width(), 420);
  QWidget host;
  host.resize(300, 400);
  modal->setParent(&host);
  host.show();
  QApplication::processEvents();
  EXPECT_EQ(modal->width(), 300);
  EXPECT_LE(modal->height(), 400);
  // The footer stays inside the card, the title keeps its whole width.
  EXPECT_LE(modal->footer()->geometry().bottom(), modal->height() - 24);
  EXPECT_EQ(modal->titleRow()->width(), 300 - 48);

  host.resize(260, 200);
  QApplication::processEvents();
  // Both limits drop below the variant's own minimum width of 320: the host's size wins, and the
  // card fills it exactly.
  EXPECT_EQ(modal->size(), QSize(260, 200));
  EXPECT_LE(modal->footer()->geometry().bottom(), 200 - 24);
  host.resize(900, 700);
  QApplication::processEvents();
  EXPECT_EQ(modal->width(), 420);

  // Moved to another host: that one's size counts, and the old one's no longer.
  QWidget other;
  other.resize(350, 500);
  modal->setParent(&other);
  EXPECT_EQ(modal->width(), 350);
  // If the card still listened to its former host, this resize would shrink it to 200.
  host.resize(200, 200);
  QApplication::processEvents();
  EXPECT_EQ(modal->width(), 350);
}

// Built without a host, put into one and the host resized, shown or not yet: each
// time the card takes the height its content needs, up to the host's height, with
// no empty band under a clipped body.
TEST_F(MModalTest, LateParentedCardFollowsEveryResizeOfItsHost) {
  // A function and not a shared value, because each card takes ownership of its footer and so
  // needs a new button set.
  const auto cardProps = [] {
    MModalProps props = modalProps();
    props.title = "Sign out of every device?";
    props.bodyText = "Every device of this account is signed out and must sign in again before it reconnects.";
    tolm::MButtonSetProps buttons;
    buttons.variant = tolm::mbutton_set::getTolmVariant("pair-fill");
    buttons.data = {{.text = "Cancel"}, {.text = "Sign out"}};
    props.footerWidget = new tolm::MButtonSet(buttons);
    return props;
  };
  // The height the card's content needs at `width`, measured with room to spare.
  const auto natural = [&](int width) {
    QWidget roomy;
    roomy.resize(width, 2000);
    auto* card = new MModal(cardProps(), &roomy);
    roomy.show();
    QApplication::processEvents();
    return card->height();
  };
  // The cases differ in whether the first layout happens before or after the resize. Going from
  // 300 to 260 wraps the text more tightly and needs more height, so a height kept from the old
  // width would be wrong. At 600 the width stops at 420.
  const struct {
    const char* name;
    bool shownFirst;
    QSize resizeTo;
  } cases[] = {
      {"hidden host", false, {260, 300}}, {"shown host", true, {260, 300}},
      {"hidden host, taller", false, {260, 600}}, {"shown host, wider", true, {600, 400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget host;
    host.resize(300, 400);
    auto* modal = new MModal(cardProps());
    modal->setParent(&host);
    if (c.shownFirst) {
      host.show();
      QApplication::processEvents();
    }
    // Qt holds back the resize event of a hidden widget until it is shown, so in the hidden cases
    // the card learns of the new size later than in the shown ones.
    host.resize(c.resizeTo);
    host.show();
    QApplication::processEvents();
    const int width = std::min(c.resizeTo.width(), 420);
    EXPECT_EQ(modal->width(), width);
    EXPECT_EQ(modal->height(), std::min(c.resizeTo.height(), natural(width)));
    // The footer sits on the card's bottom padding: nothing empty below it.
    EXPECT_EQ(modal->footer()->geometry().bottom() + 1, modal->height() - 24);
    // The body scrolls only when the card is cut.
    EXPECT_EQ(modal->bodyScrollArea()->verticalScrollBar()->isVisible(), natural(width) > c.resizeTo.height());
  }
}

TEST_F(MModalTest, BreakpointsAreResolvedAtTheCurrentWidthAndSizeTheCard) {
  MModalProps props = modalProps();
  Json json = props.variant.toJson();
  // The breakpoint starts at a width of 800. The host goes from 500 to 1000 and back to 700, so
  // the override has to come into force and be dropped again, with both the width limit and the
  // padding returning to the variant's base values.
  json["breakpoints"] = Json::parse(R"([{"id": "wide", "minWidth": 800}])");
  json["responsiveOverrides"] = Json::parse(R"({"layout": {"wide": {"maxWidth": 600, "contentPadding": "32px"}}})");
  props.variant = *tolm::VariantConfig::fromJson(json);
  props.bodyText = "Body";
  QWidget host;
  host.resize(500, 600);
  auto* modal = new MModal(props, &host);
  host.show();
  EXPECT_EQ(modal->width(), 420);
  EXPECT_EQ(modal->contentPadding(), QMarginsF(24, 24, 24, 24));
  host.resize(1000, 600);  // the override's maxWidth is the one the card is sized by
  EXPECT_EQ(modal->width(), 600);
  EXPECT_EQ(modal->contentPadding(), QMarginsF(32, 32, 32, 32));
  host.resize(700, 600);
  EXPECT_EQ(modal->width(), 420);
  EXPECT_EQ(modal->contentPadding(), QMarginsF(24, 24, 24, 24));
}

}  // namespace
