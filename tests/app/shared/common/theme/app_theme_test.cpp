/*
 * Checks that each language theme resolves to the right fonts and colours, and that applying a
 * theme changes the font of widgets created afterwards. Font checks ask Qt what it really uses,
 * through QFontInfo or the glyph runs, because a QFont also accepts a family that is not
 * installed. The last test applies both themes to the whole application and saves a sample page
 * for each.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/shared/common/theme/app_theme.h"

namespace app {
namespace {

// The family that actually draws `text` in `font`.
QString drawingFamily(const QFont& font, const QString& text) {
  // Glyph runs exist only after the text has been laid out, so a single line is created first.
  // Only the first run is looked at, hence callers pass text of one script; text without glyphs
  // gives an empty string.
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  const auto runs = layout.glyphRuns();
  return runs.isEmpty() ? QString() : runs.first().rawFont().familyName().toLower();
}

TEST(AppTheme, FamiliesResolveToTheInstalledFonts) {
  EXPECT_EQ(AppTheme::english().fontFamily, "OpenSans");
  EXPECT_EQ(AppTheme::english().fallbackFamilies, QStringList{"SourceHanSansCN"});
  EXPECT_EQ(AppTheme::chinese().fontFamily, "SourceHanSansCN");
  EXPECT_TRUE(AppTheme::chinese().fallbackFamilies.isEmpty());

  // The name asked for and the name resolved differ: "SourceHanSansCN" must end up as "Noto Sans
  // CJK SC". A failure here can mean that the fonts of the machine are not set up.
  EXPECT_EQ(QFontInfo(AppTheme::english().bodyFont()).family(), "Open Sans");
  EXPECT_EQ(QFontInfo(AppTheme::chinese().bodyFont()).family(), "Noto Sans CJK SC");
  EXPECT_EQ(QFontInfo(AppTheme::english().appBar.titleFont).family(), "Open Sans");
  EXPECT_EQ(QFontInfo(AppTheme::chinese().appBar.titleFont).family(), "Noto Sans CJK SC");
}

TEST(AppTheme, EnglishDrawsChineseCharactersWithItsFallback) {
  EXPECT_EQ(drawingFamily(AppTheme::english().bodyFont(), "Orbelan"), "open sans");
  // The main family of the English theme does not draw these characters, so the run has to come
  // from the fallback.
  EXPECT_EQ(drawingFamily(AppTheme::english().bodyFont(), "网络"), "noto sans cjk sc");
  EXPECT_EQ(drawingFamily(AppTheme::chinese().bodyFont(), "网络"), "noto sans cjk sc");
}

TEST(AppTheme, CommonPartsComeFromTheDesignTokens) {
  for (const AppTheme* theme : {&AppTheme::english(), &AppTheme::chinese()}) {
    EXPECT_EQ(theme->scaffoldBackground, QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(theme->bodyTextColor, QColor(0x30, 0x31, 0x33));
    EXPECT_EQ(theme->bodyFont().weight(), QFont::Normal);
    EXPECT_EQ(theme->appBar.background, QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(theme->appBar.elevation, 0);
    EXPECT_TRUE(theme->appBar.centerTitle);
    EXPECT_EQ(theme->appBar.titleFont.pixelSize(), 16);
    EXPECT_EQ(theme->appBar.titleFont.weight(), QFont::Medium);
    EXPECT_EQ(theme->disabledButtonBackground, QColor(0xE5, 0xE6, 0xEB));
  }
}

// A small page in each theme, saved as PNG to look at.
QWidget* samplePage(const QString& title) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* heading = new QLabel(title);
  // The application font is copied at this moment, so the page has to be built after apply().
  heading->setFont(QApplication::font());
  layout->addWidget(heading);
  layout->addWidget(new QLabel("Orbelan connects you to 网络 节点 Tokyo-1"));
  layout->addWidget(new QLabel("已连接 · 延迟 32 ms · Connected"));
  auto* button = new QPushButton("Disabled 已禁用");
  button->setEnabled(false);
  layout->addWidget(button);
  page->resize(360, 150);
  return page;
}

// (Widgets that exist already are told by Qt once the event loop runs; the test has none.)
TEST(AppTheme, SwitchingTheThemeAtRunTimeChangesTextsWithoutTheirOwnFont) {
  AppTheme::english().apply();
  EXPECT_EQ(QFontInfo(QLabel("网络 Network").font()).family(), "Open Sans");
  // The labels are temporaries made after each apply(), so each one starts with the font just set.
  AppTheme::chinese().apply();
  EXPECT_EQ(QFontInfo(QLabel("网络 Network").font()).family(), "Noto Sans CJK SC");

  const QString folder = QDir::current().filePath("sheets");
  // The pictures go below the working directory of the test run.
  QDir().mkpath(folder);
  for (const auto& [name, theme] : {std::pair{"english", &AppTheme::english()}, {"chinese", &AppTheme::chinese()}}) {
    theme->apply();
    std::unique_ptr<QWidget> page(samplePage(QString("Theme: ") + name));
    EXPECT_TRUE(page->grab().save(folder + "/app_theme_" + name + ".png"));
  }
}

}  // namespace
}  // namespace app
