/*
 * Renders the icon widget off screen and checks the pixels along with the state it reports:
 * content kind, tint, size, opacity and spin. Each test starts from iconProps(), changes a few
 * properties and passes them to a new MIcon or to setProps(). inkOf() reduces the painted result
 * to one colour and its coverage, which is how tints are told from a picture's own colours. The
 * asset tests at the end point the process-wide asset root at a temporary directory and clear it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QToolTip>
#include <QVariantAnimation>

#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_assets.h"
#include "app/component_kit/components/micon/micon_icon_table.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace {

using tolm::MIcon;
using tolm::MIconProps;

// Width, height and fill are left unset, so size and colour come from the default variant: a 14 px
// box in #303133.
MIconProps iconProps(std::string icon) {
  MIconProps props;
  props.variant = tolm::micon::getTolmVariant("default");
  props.icon = std::move(icon);
  props.theme = &tolm::tolmTheme();
  return props;
}

// Colour and coverage of what the widget paints: the un-premultiplied colour of its
// most covered pixel and that pixel's alpha.
struct Ink {
  QColor color;
  int alpha = 0;
  int coveredPixels = 0;
};

// Converts to ARGB32 because a grabbed image may be premultiplied, which would darken translucent
// colours. If nothing is painted, alpha stays 0 and color stays invalid.
Ink inkOf(QWidget& widget) {
  QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  Ink ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() > 0) {
        ++ink.coveredPixels;
      }
      // Strictly greater, so the first of several equally covered pixels in row order wins. Edge
      // pixels, softened by antialiasing, lose to full ones.
      if (pixel.alpha() > ink.alpha) {
        ink.alpha = pixel.alpha();
        ink.color = pixel;
      }
    }
  }
  return ink;
}

std::string rgb(const QColor& color) { return color.name(QColor::HexRgb).toUpper().toStdString(); }

// Colours drawn at partial opacity drift by a unit or two through premultiplication.
bool near(const QColor& a, const char* expected, int tolerance = 3) {
  const QColor b(expected);
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(MIconWidget, AddInTheDefaultVariantIsAFourteenBoxInTheDefaultForeground) {
  MIcon icon(iconProps("add"));
  EXPECT_EQ(icon.contentKind(), MIcon::ContentKind::tableSvg);
  EXPECT_EQ(icon.size(), QSize(14, 14));
  EXPECT_EQ(icon.contentSize(), QSizeF(14, 14));
  ASSERT_TRUE(icon.tint().has_value());
  EXPECT_EQ(rgb(*icon.tint()), "#303133");
  const Ink ink = inkOf(icon);
  EXPECT_EQ(rgb(ink.color), "#303133");
  EXPECT_EQ(ink.alpha, 255);
  EXPECT_EQ(icon.opacity(), 1.0);
  EXPECT_FALSE(icon.isSpinning());
}

TEST(MIconWidget, LoadingTurnsOncePerSecondDimmedInTheAuxiliaryColour) {
  MIconProps props = iconProps("add");
  // Loading overrides three things at once: the picture becomes "loading" in place of "add", the
  // icon counts as disabled, and it starts to spin.
  props.loading = true;
  MIcon icon(props);
  EXPECT_EQ(icon.effectiveIcon(), "loading");
  EXPECT_TRUE(icon.isDisabled());
  EXPECT_EQ(rgb(*icon.tint()), "#909399");
  EXPECT_DOUBLE_EQ(icon.opacity(), 0.4);
  ASSERT_TRUE(icon.isSpinning());
  EXPECT_EQ(icon.spinAnimation()->duration(), 1000);
  // In Qt a loop count of -1 repeats until the animation is stopped.
  EXPECT_EQ(icon.spinAnimation()->loopCount(), -1);
  const Ink ink = inkOf(icon);
  EXPECT_TRUE(near(ink.color, "#909399")) << rgb(ink.color);
  EXPECT_NEAR(ink.alpha, 102, 2);  // 40 % of full coverage
}

TEST(MIconWidget, DisabledWithoutLoadingKeepsStill) {
  MIconProps props = iconProps("add");
  props.disabled = true;
  MIcon icon(props);
  EXPECT_EQ(rgb(*icon.tint()), "#909399");
  EXPECT_FALSE(icon.isSpinning());
}

TEST(MIconWidget, FillOverridesTheTintUnlessFillUnsetIsSet) {
  MIconProps props = iconProps("add");
  // A fill may be a theme token or a literal colour. A literal with eight digits carries its alpha
  // last, so "#FF000080" gives alpha 0x80.
  props.fill = "color.semantic.type_fg.brand";
  MIcon filled(props);
  EXPECT_EQ(rgb(inkOf(filled).color), "#1677FF");

  props.fill = "#FF000080";
  MIcon literal(props);
  EXPECT_EQ(literal.tint()->alpha(), 0x80);

  props.fill = "no.such.token";  // unresolvable: the base tint
  MIcon fallback(props);
  EXPECT_EQ(rgb(*fallback.tint()), "#303133");

  props.fill = "#FF0000";
  // fill is still set here, which shows that fillUnset wins over it and leaves the icon without a
  // tint.
  props.fillUnset = true;
  props.icon = "china";
  MIcon ownColours(props);
  EXPECT_FALSE(ownColours.tint().has_value());
  // Compares "#" and the two red digits alone, so the green and blue channels are left open.
  EXPECT_EQ(rgb(inkOf(ownColours).color).substr(0, 3), "#DE");  // the flag's own red
}

TEST(MIconWidget, AliasesDrawTheirTargets) {
  for (auto [alias, target] : {std::pair{"cn", "china"}, std::pair{"right_circle", "rightCircle"}}) {
    MIconProps props = iconProps(alias);
    // The same explicit box for both icons, so the images can differ only in the picture drawn.
    props.width = 30;
    props.height = 20;
    MIcon a(props);
    props.icon = target;
    MIcon b(props);
    EXPECT_EQ(a.contentKind(), MIcon::ContentKind::tableSvg);
    EXPECT_EQ(a.grab().toImage(), b.grab().toImage()) << alias;
  }
}

TEST(MIconWidget, UnknownNameDrawsTheLoadingPictureUntinted) {
  MIcon icon(iconProps("noSuchIcon"));
  EXPECT_EQ(icon.contentKind(), MIcon::ContentKind::fallback);
  EXPECT_FALSE(icon.tint().has_value());
  // Sizes fall back in steps: with neither width nor height the variant's font size of 14 applies,
  // and without that, as below, 24.
  EXPECT_EQ(icon.size(), QSize(14, 14));  // width and height none: the font size

  MIconProps props = iconProps("noSuchIcon");
  props.variant = tolm::VariantConfig();  // no font size either
  MIcon bare(props);
  EXPECT_EQ(bare.size(), QSize(24, 24));
  EXPECT_GT(inkOf(bare).coveredPixels, 0);
}

TEST(MIconWidget, WidthAloneSizesTheDrawingWithoutABox) {
  MIconProps props = iconProps("add");
  props.width = 20;
  MIcon icon(props);
  EXPECT_EQ(icon.contentSize(), QSizeF(20, 20));
  EXPECT_EQ(icon.size(), QSize(20, 20));

  props.icon = "usa";  // every document declares a 1em square; the flag sits inside it
  MIcon flag(props);
  EXPECT_EQ(flag.contentSize(), QSizeF(20, 20));
}

TEST(MIconWidget, RotateNinetyTurnsAQuarterClockwise) {
  MIconProps props = iconProps("arrowRight");
  props.width = 24;
  props.height = 24;
  MIcon straight(props);
  props.rotate = 90;
  MIcon turned(props);
  EXPECT_DOUBLE_EQ(turned.drawAngle(), 90);
  EXPECT_DOUBLE_EQ(straight.drawAngle(), 0);

  // The reference is the upright icon's image turned by a quarter, which also fixes the direction:
  // positive angles run clockwise in Qt, where y points down.
  const QImage expected =
      straight.grab().toImage().convertToFormat(QImage::Format_ARGB32).transformed(QTransform().rotate(90));
  const QImage actual = turned.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(expected.size(), actual.size());
  int differing = 0;
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      // Drawing a turned vector and turning a finished image soften edges differently. Alpha may
      // therefore differ by up to 64 per pixel, and fewer than 8 pixels may exceed that.
      if (std::abs(qAlpha(expected.pixel(x, y)) - qAlpha(actual.pixel(x, y))) > 64) {
        ++differing;
      }
    }
  }
  EXPECT_LT(differing, 8);
  // An arrow pointing down is not the arrow pointing right.
  EXPECT_NE(straight.grab().toImage(), turned.grab().toImage());
}

TEST(MIconWidget, SpinStopsAndResumesWithTheProperty) {
  MIconProps props = iconProps("refresh");
  props.spin = true;
  MIcon icon(props);
  EXPECT_TRUE(icon.isSpinning());
  props.spin = false;
  icon.setProps(props);
  EXPECT_FALSE(icon.isSpinning());
  // Stopping must also return the angle to 0, or the icon would stay tilted where the spin ended.
  EXPECT_DOUBLE_EQ(icon.drawAngle(), 0);
  props.spin = true;
  icon.setProps(props);
  EXPECT_TRUE(icon.isSpinning());
}

TEST(MIconWidget, TitleShowsATooltipAndPointerCursorFollowsTheVariant) {
  MIconProps props = iconProps("help");
  props.title = "What is this?";
  MIcon icon(props);
  EXPECT_EQ(icon.toolTip(), QString("What is this?"));
  EXPECT_FALSE(icon.showsPointer());
  // No cursor is set at all, so the icon shows that of its parent instead of forcing an arrow.
  EXPECT_FALSE(icon.testAttribute(Qt::WA_SetCursor));

  // Goes through JSON to change a single default of the variant, then back into a config.
  tolm::Json json = tolm::micon::getTolmVariant().toJson();
  json["ItemDefaults"]["cursor"] = "pointer";
  props.variant = *tolm::VariantConfig::fromJson(json);
  props.title.clear();
  // The same widget is updated, so the old title's tooltip has to be cleared as well.
  icon.setProps(props);
  EXPECT_TRUE(icon.showsPointer());
  EXPECT_EQ(icon.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(icon.toolTip().isEmpty());
}

// Each test gets its own directory. TearDown clears the asset root before root_ is destroyed and
// its files are removed, so later tests never look into a deleted directory.
class MIconAssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    tolm::micon::setAssetRoot(root_.path());
  }
  void TearDown() override { tolm::micon::setAssetRoot({}); }

  // Creates the parent directories first, since QFile does not. The data is flushed when file goes
  // out of scope, so it is on disk before an icon reads it. A failed ASSERT leaves this helper
  // alone, not the calling test.
  void write(const QString& relative, const QByteArray& bytes) {
    const QString path = root_.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  QTemporaryDir root_;
};

TEST_F(MIconAssetTest, PackageQualifiedPngDrawsThatPackagesRasterInItsOwnColours) {
  QImage red(8, 8, QImage::Format_ARGB32);
  // An opaque green that differs from the tint, so the two checks below can tell the raster's own
  // colour from a recoloured one.
  red.fill(QColor("#00C000"));
  // Matches the path of "package:brand/img/dot.png": the package name becomes a directory below
  // packages/.
  const QString path = root_.filePath("packages/brand/img/dot.png");
  QDir().mkpath(QFileInfo(path).path());
  ASSERT_TRUE(red.save(path));

  MIconProps props = iconProps("package:brand/img/dot.png");
  props.width = 16;
  props.height = 16;
  props.fillUnset = true;
  MIcon icon(props);
  EXPECT_EQ(icon.contentKind(), MIcon::ContentKind::assetRaster);
  EXPECT_EQ(rgb(inkOf(icon).color), "#00C000");

  props.fillUnset = false;  // tinted source-in
  icon.setProps(props);
  // Source-in keeps the raster's alpha and replaces its colour, so the opaque square turns wholly
  // into the tint.
  EXPECT_EQ(rgb(inkOf(icon).color), "#303133");
}

TEST_F(MIconAssetTest, UpperCaseSvgSuffixDrawsATintedSvgAsset) {
  write("icons/Square.SVG",
        "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10' viewBox='0 0 10 10'>"
        "<rect width='10' height='10' fill='#00FF00'/></svg>");
  MIconProps props = iconProps("icons/Square.SVG");
  props.fill = "#FF0000";
  MIcon icon(props);
  EXPECT_EQ(icon.contentKind(), MIcon::ContentKind::assetSvg);
  // With no width or height given, the size is the 10 × 10 declared in the document, not the font
  // size.
  EXPECT_EQ(icon.contentSize(), QSizeF(10, 10));
  EXPECT_EQ(rgb(inkOf(icon).color), "#FF0000");
}

TEST_F(MIconAssetTest, MissingAssetDrawsNothing) {
  MIcon icon(iconProps("icons/missing.png"));
  // A path whose file is missing draws nothing, unlike an unknown plain name, which falls back to
  // the loading picture.
  EXPECT_EQ(icon.contentKind(), MIcon::ContentKind::nothing);
  EXPECT_EQ(inkOf(icon).coveredPixels, 0);
}

}  // namespace
