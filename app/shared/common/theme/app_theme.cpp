/*
 * Builds the two application themes and installs one of them into QApplication. Each accessor
 * builds its theme on the first call and then returns the same constant object, so token values
 * are read once per theme. Building registers the font substitutions first, then copies colours
 * and sizes out of the tokens; apply() derives a font and a palette from those stored values and
 * sets both application-wide.
 */
#include "app/shared/common/theme/app_theme.h"

#include <QApplication>

#include "app/component_kit/theme/tolm_semantic_theme.h"

namespace app {

namespace {

const QString kEnglishFamily = QStringLiteral("OpenSans");
const QString kChineseFamily = QStringLiteral("SourceHanSansCN");

AppTheme build(const QString& family, const QStringList& fallbacks) {
  // Runs once for each theme built. The repeat is harmless, as Qt does not list a substitute twice
  // for the same family.
  AppTheme::installFontSubstitutions();
  using tolm::TolmTheme;
  AppTheme theme;
  theme.fontFamily = family;
  theme.fallbackFamilies = fallbacks;
  theme.scaffoldBackground = TolmTheme::colorBg.bgDefault();
  theme.bodyTextColor = TolmTheme::colorFg.defaultValue();
  theme.appBar.background =
      tolm::tolm_semantic_theme::color(tolm::semantic_tokens::kBgDefault.path, QColor(Qt::white));
  theme.appBar.titleColor = TolmTheme::colorFg.defaultValue();
  // The order matters: Qt tries the theme's own family first and goes to the fallbacks for
  // characters it lacks.
  theme.appBar.titleFont = QFont(QStringList{family} + fallbacks);
  theme.appBar.titleFont.setPixelSize(qRound(TolmTheme::fontSize.sectionTitle()));
  theme.appBar.titleFont.setWeight(QFont::Medium);
  theme.disabledButtonBackground = TolmTheme::colorBg.bgFillSubtle();
  return theme;
}

}  // namespace

void AppTheme::installFontSubstitutions() {
  // fonts-open-sans and fonts-noto-cjk (Noto Sans CJK is the same design as Source Han Sans).
  QFont::insertSubstitution(kEnglishFamily, QStringLiteral("Open Sans"));
  QFont::insertSubstitutions(kChineseFamily, {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC"),
                                              QStringLiteral("Source Han Sans CN")});
}

QFont AppTheme::bodyFont() const {
  // Only family and weight are chosen here; no size is set.
  QFont font(QStringList{fontFamily} + fallbackFamilies);
  font.setWeight(QFont::Normal);
  return font;
}

QPalette AppTheme::palette(const QPalette& base) const {
  QPalette p = base;
  p.setColor(QPalette::Window, scaffoldBackground);
  p.setColor(QPalette::Base, scaffoldBackground);
  p.setColor(QPalette::WindowText, bodyTextColor);
  p.setColor(QPalette::Text, bodyTextColor);
  // Limited to the Disabled group, so enabled buttons keep the colour of `base`, while the calls
  // above change all groups.
  p.setColor(QPalette::Disabled, QPalette::Button, disabledButtonBackground);
  return p;
}

void AppTheme::apply() const {
  QApplication::setFont(bodyFont());
  QApplication::setPalette(palette(QApplication::palette()));
}

const AppTheme& AppTheme::english() {
  static const AppTheme theme = build(kEnglishFamily, {kChineseFamily});
  return theme;
}

const AppTheme& AppTheme::chinese() {
  static const AppTheme theme = build(kChineseFamily, {});
  return theme;
}

}  // namespace app
