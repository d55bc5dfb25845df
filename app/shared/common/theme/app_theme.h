#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

namespace app {

// The two themes of the application, built from the design tokens on first use.
// They differ only in their fonts: the English one draws with "OpenSans" and falls
// back to "SourceHanSansCN" for Chinese characters; the Chinese one draws with
// "SourceHanSansCN". Both names are mapped onto the fonts installed on the machine.
struct AppTheme {
  struct AppBar {
    QColor background;
    double elevation = 0;
    bool centerTitle = true;
    QColor titleColor;
    QFont titleFont;  // section-title size, weight 500
  };

  QString fontFamily;
  QStringList fallbackFamilies;
  QColor scaffoldBackground;
  QColor bodyTextColor;
  AppBar appBar;
  QColor disabledButtonBackground;

  // The font of body texts: the family with its fallbacks, weight 400.
  QFont bodyFont() const;
  // `base` with the page, text and disabled-button colours of the theme.
  QPalette palette(const QPalette& base) const;
  // Makes this the theme of the running application: its font and palette.
  void apply() const;

  static const AppTheme& english();
  static const AppTheme& chinese();

  // The theme's family names with the installed fonts that draw them.
  static void installFontSubstitutions();
};

}  // namespace app
