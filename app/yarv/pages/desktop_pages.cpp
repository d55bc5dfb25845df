/*
 * Builds the bodies of four desktop pages and fits them to the window. Each page's getChild asks
 * its static bodyFactory for the hosted screen and falls back to a placeholder while that factory
 * is empty, so a factory has to be assigned before the page builds its body. Width is limited in
 * two ways: the login page tells its screen how wide its content may be and repeats that on
 * resize, while the manager address and forced MFA pages wrap their content in a column that sets
 * the geometry itself.
 */
#include "app/yarv/pages/desktop_pages.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPainter>
#include <QResizeEvent>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/kit/navigator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/widgets/back_button/common_back_button.h"

namespace yarv {

namespace {

// The logo drawn at its size, centred in its area.
class LogoArea final : public QWidget {
 public:
  explicit LogoArea(QWidget* parent = nullptr)
      : QWidget(parent), svg_(QStringLiteral(":/assets/images/yarv_logo_blue.svg")) {
    setFixedHeight(DesktopConfigManagerPage::kLogoArea);
    setObjectName(QStringLiteral("config_manager.logo"));
  }
  QRect logoRect() const {
    const int s = DesktopConfigManagerPage::kLogoSize;
    // In an area 350 wide and 206 high, the 100 pixel logo lands at x = 125, y = 53.
    return {(width() - s) / 2, (height() - s) / 2, s, s};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    svg_.render(&p, logoRect());
  }

 private:
  QSvgRenderer svg_;
};

// Lays its only child out at most `max` wide, centred at the top.
class CappedColumn final : public QWidget {
 public:
  // Becomes the child's parent and so its owner. There is no layout here: resizeEvent places the
  // child, and the child's size hints do not reach this widget.
  CappedColumn(QWidget* child, int max, QWidget* parent = nullptr) : QWidget(parent), child_(child), max_(max) {
    child_->setParent(this);
  }
  QWidget* child() const { return child_; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // With a cap of 340, a width of 500 gives a 340 wide child at x = 80, and a width of 300 gives
    // the child all 300 at x = 0. The height is always passed on whole.
    const int w = std::min(width(), max_);
    child_->setGeometry((width() - w) / 2, 0, w, height());
  }

 private:
  QWidget* child_;
  int max_;
};

}  // namespace

ScreenPlaceholder::ScreenPlaceholder(const QString& name, QString options, QWidget* parent)
    : HostedScreen(parent), name_(name), options_(std::move(options)) {
  setObjectName(name);
  setMinimumSize(0, 0);
}

void ScreenPlaceholder::setContentWidth(int width) {
  contentWidth_ = width;
  update();
}

void ScreenPlaceholder::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A negative contentWidth_ means none was set, and the box takes the full width. Zero is a real
  // width and draws no frame.
  const int w = contentWidth_ >= 0 ? std::min(contentWidth_, width()) : width();
  const QRect box((width() - w) / 2, 0, w, height());
  p.setPen(QPen(QColor(0xC0, 0xC4, 0xCC), 1, Qt::DashLine));
  p.setBrush(QColor(0xF5, 0xF7, 0xFA));
  // Moving the edges in by half a pixel centres the 1 pixel pen on whole pixels and keeps the
  // outline inside the box.
  if (w > 0) p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.setPen(QColor(0x90, 0x93, 0x99));
  QFont f = font();
  f.setPixelSize(12);
  p.setFont(f);
  p.drawText(box.adjusted(8, 8, -8, -8), Qt::AlignTop | Qt::AlignHCenter | Qt::TextWordWrap,
             name_ + QStringLiteral("\n") + options_);
}

// ---- splash ----

std::function<HostedScreen*(const DesktopSplashOptions&)>& DesktopSplashPage::bodyFactory() {
  // One factory for the whole process, returned by reference so that callers can assign it. As a
  // function-local static it is constructed on first use, so it does not depend on the order in
  // which other statics are initialised.
  static std::function<HostedScreen*(const DesktopSplashOptions&)> factory;
  return factory;
}

QWidget* DesktopSplashPage::getChild() {
  const DesktopSplashOptions o = options();
  if (bodyFactory()) return bodyFactory()(o);
  return new ScreenPlaceholder(QStringLiteral("splash"),
                               QStringLiteral("delay %1 s, %2, %3")
                                   .arg(std::chrono::duration_cast<std::chrono::seconds>(o.delay).count())
                                   .arg(o.loginRoute, o.homeRoute));
}

// ---- login ----

std::function<HostedScreen*(const DesktopLoginOptions&)>& DesktopLoginPage::bodyFactory() {
  static std::function<HostedScreen*(const DesktopLoginOptions&)> factory;
  return factory;
}

// 384 leaves 336 and is capped to 310; 340 gives 292; 30 would give -18 and becomes 0.
int DesktopLoginPage::loginContentWidth(int available) { return std::clamp(available - 48, 0, kMaxContentWidth); }

const app::CommonLoginConfig& DesktopLoginPage::loginConfig() {
  if (!config_) config_.emplace();  // (true, true, false, true, false, false), normal size
  return *config_;
}

DesktopLoginPage::~DesktopLoginPage() {
  // The screen's end reports its controller to this page, so it goes while the page
  // is still whole, not later among the children QWidget deletes.
  delete screen_.data();
}

void DesktopLoginPage::controllerCreated(app::CommonLoginController& controller) {
  if (controller_ != &controller) controller_ = &controller;
}

void DesktopLoginPage::controllerDisposing(app::CommonLoginController& controller) {
  if (controller_ == &controller) controller_ = nullptr;
}

QWidget* DesktopLoginPage::getChild() {
  DesktopLoginOptions o;
  o.config = loginConfig();
  // The page may not have its final width yet; resizeEvent corrects the value later.
  o.contentWidth = loginContentWidth(width());
  // The screen keeps these callbacks, so they hold a guarded pointer and do nothing once the page
  // is gone.
  QPointer<DesktopLoginPage> self(this);
  o.onControllerCreated = [self](app::CommonLoginController& c) {
    if (self) self->controllerCreated(c);
  };
  o.onControllerDispose = [self](app::CommonLoginController& c) {
    if (self) self->controllerDisposing(c);
  };
  // The factory must not return null, because the result is used below without a check.
  screen_ = bodyFactory() ? bodyFactory()(o)
                          : new ScreenPlaceholder(QStringLiteral("login"),
                                                  QStringLiteral("notice banner: login, invitation code: none"));
  // The placeholder is not given the options, so this call is how it learns its width.
  screen_->setContentWidth(o.contentWidth);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, kBottomSpace);
  column->addWidget(screen_);
  return body;
}

void DesktopLoginPage::resizeEvent(QResizeEvent* event) {
  DesktopShellBaseView::resizeEvent(event);
  // A resize can arrive before getChild has made the screen, or after the screen is gone.
  if (screen_ != nullptr) screen_->setContentWidth(loginContentWidth(event->size().width()));
}

// ---- manager address ----

std::function<HostedScreen*()>& DesktopConfigManagerPage::bodyFactory() {
  static std::function<HostedScreen*()> factory;
  return factory;
}

QWidget* DesktopConfigManagerPage::getChild() {
  auto* body = new QWidget;
  auto* outer = new QVBoxLayout(body);
  outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  outer->setSpacing(0);
  auto* back = new app::CommonBackButton([this] {
    // Read at the moment of the click, so onBack can still be set or changed after the page is
    // built. With neither a handler nor a root navigator, the click does nothing.
    if (onBack) {
      onBack();
    } else if (kit::Navigator* navigator = appui::rootNavigator()) {
      navigator->pop();
    }
  });
  back->setObjectName(QStringLiteral("config_manager.back"));
  back->setFixedSize(24, 24);
  back->setFocusPolicy(Qt::StrongFocus);
  back_ = back;
  outer->addWidget(back, 0, Qt::AlignLeft | Qt::AlignTop);

  auto* inner = new QWidget;
  auto* stack = new QVBoxLayout(inner);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addWidget(new LogoArea);
  HostedScreen* screen =
      bodyFactory() ? bodyFactory()() : new ScreenPlaceholder(QStringLiteral("manager address"), QString());
  stack->addWidget(screen, 1);
  column_ = inner;
  // The stretch gives the column the height left under the back button. On a page 384 wide the
  // margins leave 336, below the cap of 350, so the column fills that width.
  outer->addWidget(new CappedColumn(inner, kColumnMaxWidth), 1);
  return body;
}

// ---- forced MFA ----

std::function<HostedScreen*(app::ForcedMfaMode)>& DesktopForcedMfaPage::bodyFactory() {
  static std::function<HostedScreen*(app::ForcedMfaMode)> factory;
  return factory;
}

app::ForcedMfaMode DesktopForcedMfaPage::modeOf(const QVariant& argument) {
  // Only the exact type is accepted: an int in the variant is not converted to a mode and gives
  // verify, as an empty variant does.
  if (argument.metaType() == QMetaType::fromType<app::ForcedMfaMode>()) return argument.value<app::ForcedMfaMode>();
  return app::ForcedMfaMode::verify;
}

// Without a root navigator this does nothing. The result of replaceAll is dropped because nothing
// here waits for the home page.
void DesktopForcedMfaPage::complete() {
  if (kit::Navigator* navigator = appui::rootNavigator()) {
    auto home = navigator->replaceAll(QStringLiteral("/home"));
    (void)home;
  }
}

QWidget* DesktopForcedMfaPage::getChild() {
  HostedScreen* screen =
      bodyFactory() ? bodyFactory()(mode_)
                    : new ScreenPlaceholder(QStringLiteral("forced MFA"), mode_ == app::ForcedMfaMode::setup
                                                                              ? QStringLiteral("setup")
                                                                              : QStringLiteral("verify"));
  return new CappedColumn(screen, kMaxContentWidth);
}

}  // namespace yarv
