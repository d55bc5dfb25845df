/*
 * Decides which sign-in methods to offer beside the form already on screen, and draws the icon
 * button for one of them. The plan starts from the supported methods in a fixed order, drops those
 * the current mode already covers, then splits the remainder by width into icons and an overflow
 * list. An empty plan means there is nothing to offer. The button paints its own picture, pressed
 * tint and focus ring, so it needs no style sheet.
 */
#include "app/shared/modules/login/login_other_methods.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/shared/models/config/config.h"
#include "app/shared/modules/login/common_login_widget.h"

namespace app {

namespace {

// A switch that has no value counts as off.
bool methodOn(const char* key) { return Config::newLoginMethodResp().get(QString::fromLatin1(key)).value_or(false); }

}  // namespace

OtherMethodsLayout otherMethodsLayoutFor(double width) {
  if (width <= 240) return {36, 2};
  if (width <= 300) return {40, 2};
  if (width <= 360) return {44, 3};
  return {48, 3};
}

OtherMethodsPlan planOtherLoginMethods(LoginMode mode, const std::optional<QString>& storedLastMethod,
                                       bool hasMainTabs, double width) {
  std::optional<QString> last;
  // A stored method that is no longer supported is treated as if none were stored.
  if (storedLastMethod && CommonLoginWidget::isLoginMethodSupported(*storedLastMethod)) last = *storedLastMethod;
  std::vector<QString> all;
  for (const char* word : {"phone", "email", "apple", "google", "account"}) {
    if (CommonLoginWidget::isLoginMethodSupported(QString::fromLatin1(word))) all.emplace_back(QString::fromLatin1(word));
  }
  std::vector<QString> excluded;
  switch (mode) {
    case LoginMode::phoneEmail:
      excluded = {QStringLiteral("phone"), QStringLiteral("email")};
      break;
    case LoginMode::accountPwd:
      excluded = {QStringLiteral("account")};
      break;
    case LoginMode::main:
      // With no main tabs and password sign-in switched on, the account method is left out here.
      if (!hasMainTabs && methodOn("usernameAndPassword")) excluded.emplace_back(QStringLiteral("account"));
      if (!last) {
        excluded.emplace_back(QStringLiteral("phone"));
        excluded.emplace_back(QStringLiteral("email"));
      } else {
        // The last method may be stored as "username", while the list knows it as "account";
        // without the mapping it would be offered again.
        excluded.emplace_back(*last == QLatin1String("username") ? QStringLiteral("account") : *last);
      }
      break;
  }
  std::vector<QString> available;
  for (const QString& word : all) {
    if (std::find(excluded.begin(), excluded.end(), word) == excluded.end()) available.push_back(word);
  }
  OtherMethodsPlan plan;
  if (available.empty()) return plan;
  const OtherMethodsLayout layout = otherMethodsLayoutFor(width);
  plan.iconSize = layout.iconSize;
  const std::size_t shown = std::min<std::size_t>(available.size(), static_cast<std::size_t>(layout.shownCount));
  plan.shown.assign(available.begin(), available.begin() + static_cast<std::ptrdiff_t>(shown));
  // Keeps the last-used account method out of the overflow. In phoneEmail mode at width 300 with
  // apple, google and account available, two icons are shown; if the last method was "username",
  // account is skipped and the overflow stays empty.
  const bool lastIsAccount = last && (*last == QLatin1String("account") || *last == QLatin1String("username"));
  for (std::size_t i = shown; i < available.size(); ++i) {
    if (lastIsAccount && available[i] == QLatin1String("account")) continue;
    plan.rest.push_back(available[i]);
  }
  return plan;
}

LoginMethodIconButton::LoginMethodIconButton(const QString& iconFile, int size, const QString& semanticIdentifier,
                                             const QString& accessibleText, QWidget* parent)
    : QAbstractButton(parent), path_(common_assets::iconPath(iconFile)), size_(size) {
  setFixedSize(size, size);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setToolTip(accessibleText);
  if (!semanticIdentifier.isEmpty()) appui::setSemanticsIdentifier(this, semanticIdentifier);
  setAccessibleName(accessibleText);
}

void LoginMethodIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Rendered for the screen's pixel ratio, so the picture stays sharp on high-density displays.
  const QPixmap picture = common_assets::render(path_, QSize(size_, size_), std::nullopt, devicePixelRatioF());
  painter.drawPixmap(rect(), picture);
  if (isDown()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 24));
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
  if (hasFocus()) {
    painter.setPen(QPen(QColor(0x2F, 0x6B, 0xFF), 2));
    painter.setBrush(Qt::NoBrush);
    // The one-pixel inset keeps the two-pixel ring, which is stroked half to each side, inside the
    // widget.
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
}

void LoginMethodIconButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

}  // namespace app
