/*
 * Builds the manager-address screen and ties its widgets to the controller's observables.
 * buildContent() creates the widgets once, then initState() fills in the current address,
 * subscribes the refresh methods and runs them once for the starting values. Typing, a history
 * chip and the official pop-up set inputText; submit() and submitOfficial() hand an address to the
 * controller. The outcome comes back through errorText, isSwitching and the switch-success action,
 * which leads back to the login route.
 */
#include "app/shared/modules/config_manager/common_config_manager_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/kit/loop.h"
#include "app/kit/navigator.h"
#include "app/shared/base/app_event_bus.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/shared/common/widgets/tap_area.h"
#include "app/shared/modules/config_manager/manager_address_parts.h"

namespace app {

namespace {

using tolm::TolmTheme;

const QString kLogin = QStringLiteral("/login");

QFont sized(QFont font, double pixels) {
  // Pixel sizes are whole numbers, so 12.5 becomes 12.
  font.setPixelSize(static_cast<int>(pixels));
  return font;
}

void colour(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  // Labels paint with WindowText and input widgets with Text, so both roles are set.
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

// The bottom strip: the toggle at its left edge, the button at its right.
class BottomArea final : public QWidget {
 public:
  // The strip has no layout; its owner uses this call to move the children by hand.
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (onResize) onResize();
  }
};

// A press anywhere on it focuses `target` (the address row and the error line).
class FocusOnPress final : public QWidget {
 public:
  FocusOnPress(QLineEdit* target, bool underline) : target_(target), underline_(underline) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (target_ != nullptr) target_->setFocus(Qt::MouseFocusReason);
    // Accepted so that the press does not travel on to the parent widget.
    event->accept();
  }
  void paintEvent(QPaintEvent*) override {
    if (!underline_) return;
    QPainter painter(this);
    // The last pixel row, which is y 43 at a height of 44. The address row's layout keeps a bottom
    // margin of 1 so that its children do not cover the line.
    painter.fillRect(QRect(0, height() - 1, width(), 1), TolmTheme::colorBorder.assist());
  }

 private:
  QLineEdit* target_;
  bool underline_;
};

// Runs the controller's setAddress while keeping the controller alive, since the
// screen may close before the join answers.
kit::Task<void> keepSetting(std::shared_ptr<CommonConfigManagerController> controller, QString address) {
  auto setting = controller->setAddress(std::move(address));
  co_await setting;
}

}  // namespace

CommonConfigManagerWidget::CommonConfigManagerWidget(CommonConfigManagerWidgetProps props, QWidget* parent)
    : BaseView(parent), props_(std::move(props)) {
  appui::setSemanticsIdentifier(this, QStringLiteral("common.manager.module"));
  // The toggle and the button belong at the bottom of whatever height the page gives.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

CommonConfigManagerWidget::~CommonConfigManagerWidget() { dispose(); }

QSize CommonConfigManagerWidget::sizeHint() const {
  const QSize base = BaseView::sizeHint();
  // Only the width has a floor; the height follows the content.
  return {std::max(350, base.width()), base.height()};
}

std::shared_ptr<CommonConfigManagerController> CommonConfigManagerWidget::createController() {
  return std::make_shared<CommonConfigManagerController>(props_.services);
}

void CommonConfigManagerWidget::buildContent() {
  // One build: the parts follow the observables from then on.
  if (built_) return;
  built_ = true;
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(buildModuleBody());
  // Must follow buildModuleBody(), because initState() uses the input, chips, error line and
  // button created there.
  initState();
}

void CommonConfigManagerWidget::initState() {
  CommonConfigManagerController& c = *controller();
  const QString current = c.managerAddress();
  input_->setText(current);
  // setText() does not emit textEdited, so code that fills the field has to set inputText as well.
  // pickHistory() and submitOfficial() do the same.
  c.inputText.set(current);
  addUiActionListener(appbase::UiActionType::configManagerSwitchSuccess,
                      [this](const QVariant&, const QVariant&, const QVariant&) { handleSwitchSuccess(); });
  // Runs before historyList has a listener, so the first list reaches the chips through the direct
  // setAddresses() call further down.
  updateHistoryAddresses();

  subscriptions_.push_back(c.errorText.listen([this](const auto&) { refreshError(); }));
  subscriptions_.push_back(c.inputText.listen([this](const auto&) { refreshConfirm(); }));
  subscriptions_.push_back(c.isSwitching.listen([this](const auto&) { refreshConfirm(); }));
  subscriptions_.push_back(isPopupOpen.listen([this](const auto&) { refreshPopup(); }));
  subscriptions_.push_back(historyList.listen([this](const QStringList& list) {
    chips_->setAddresses(list, [this](const QString& address) { pickHistory(address); });
    // The chips may have changed, so the tab order is linked anew.
    chainFocus();
  }));
  chips_->setAddresses(historyList.value(), [this](const QString& address) { pickHistory(address); });
  refreshError();
  refreshConfirm();
  refreshPopup();
  chainFocus();
}

void CommonConfigManagerWidget::dispose() {
  subscriptions_.clear();
  if (!isMounted()) return;
  // Reports an exit only when the screen closes without a successful switch; after a success
  // handleSwitchSuccess() posts an event of its own.
  if (!hasSwitched_) appbase::AppEventBus::instance().fire(appbase::ConfigManagerExitedEvent{});
}

QWidget* CommonConfigManagerWidget::buildModuleBody() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildAddressInputSection());
  column->addSpacing(static_cast<int>(TolmTheme::spacing.m()));
  column->addWidget(buildHistoryTitleSection());
  column->addSpacing(static_cast<int>(TolmTheme::spacing.s()));
  column->addWidget(buildHistoryAddressesSection());
  // Takes up the spare height, which keeps the bottom strip at the lower edge.
  column->addStretch(1);
  column->addWidget(buildMoreSection());
  return body;
}

QWidget* CommonConfigManagerWidget::buildAddressInputSection() {
  auto* section = new QWidget;
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Created before its row, because the row takes the pointer as its focus target. The layout
  // gives it a parent later.
  input_ = new QLineEdit;
  auto* row = new FocusOnPress(input_, true);
  row->setFixedHeight(44);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 1);
  line->setSpacing(0);
  line->addWidget(new CommonIconAsset(QStringLiteral("settings.png"), 18, 18, TolmTheme::colorFg.auxiliary()));
  line->addSpacing(10);
  auto* divider = new QWidget;
  divider->setFixedSize(1, 14);
  divider->setAutoFillBackground(true);
  QPalette dividerPalette = divider->palette();
  dividerPalette.setColor(QPalette::Window, TolmTheme::colorBorder.defaultValue());
  divider->setPalette(dividerPalette);
  line->addWidget(divider);
  line->addSpacing(10);

  appui::setSemanticsIdentifier(input_, QStringLiteral("common.manager.address.input"));
  input_->setFrame(false);
  input_->setFont(sized(input_->font(), TolmTheme::fontSize.bodyText()));
  input_->setPlaceholderText(i18n::tr(QStringLiteral("addressEmpty")));
  // A screen reader names the field by its hint.
  input_->setAccessibleName(input_->placeholderText());
  input_->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette inputPalette = input_->palette();
  inputPalette.setColor(QPalette::Base, Qt::transparent);
  inputPalette.setColor(QPalette::Text, TolmTheme::colorFg.defaultValue());
  inputPalette.setColor(QPalette::PlaceholderText, TolmTheme::colorFg.disabled());
  input_->setPalette(inputPalette);
  QObject::connect(input_, &QLineEdit::textEdited, this, [this](const QString& text) {
    controller()->inputText.set(text);
    // Typing removes an old error at once instead of leaving it until the next submit.
    controller()->errorText.set(std::nullopt);
  });
  QObject::connect(input_, &QLineEdit::returnPressed, this, [this] { submit(); });
  line->addWidget(input_, 1);
  column->addWidget(row);

  errorLine_ = new QLabel;
  errorLine_->setObjectName(QStringLiteral("common.manager.address.error"));
  errorLine_->setWordWrap(true);
  errorLine_->setTextFormat(Qt::PlainText);
  errorLine_->setFont(sized(errorLine_->font(), TolmTheme::fontSize.caption()));
  colour(errorLine_, TolmTheme::colorFg.danger());
  errorLine_->setContentsMargins(0, 4, 0, 0);
  // Wraps the label so that refreshError() can hide one widget and an absent error takes no
  // height.
  auto* errorHolder = new FocusOnPress(input_, false);
  auto* errorColumn = new QVBoxLayout(errorHolder);
  errorColumn->setContentsMargins(0, 0, 0, 0);
  errorColumn->addWidget(errorLine_);
  column->addWidget(errorHolder);
  return section;
}

QWidget* CommonConfigManagerWidget::buildHistoryTitleSection() {
  auto* title = new QLabel(i18n::tr(QStringLiteral("history")));
  title->setObjectName(QStringLiteral("common.manager.history.title"));
  title->setFont(sized(title->font(), TolmTheme::fontSize.caption()));
  colour(title, TolmTheme::colorFg.disabled());
  return title;
}

QWidget* CommonConfigManagerWidget::buildHistoryAddressesSection() {
  chips_ = new ManagerHistoryChips;
  return chips_;
}

QWidget* CommonConfigManagerWidget::buildMoreSection() {
  auto* bottom = new BottomArea;
  // placeBottom() returns early until the toggle, button and pop-up all exist, so a resize during
  // the build does nothing.
  bottom->onResize = [this] { placeBottom(); };
  bottom_ = bottom;
  bottom_->setFixedHeight(kBottomArea);

  auto* toggle = new common::TapArea(bottom_);
  toggle->setObjectName(QStringLiteral("common.manager.more"));
  toggle->setAccessibleName(i18n::tr(QStringLiteral("more")));
  toggle->setFixedSize(kToggleWidth, 32);
  auto* line = new QHBoxLayout(toggle);
  line->setContentsMargins(4, 0, 4, 0);
  line->setSpacing(4);
  auto* label = new QLabel(i18n::tr(QStringLiteral("more")));
  label->setFont(sized(label->font(), TolmTheme::fontSize.caption()));
  colour(label, TolmTheme::colorFg.auxiliary());
  // Label and arrow let the mouse through, so a press on either reaches the toggle beneath.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(label);
  auto* arrow = new CommonIconAsset(QStringLiteral("arrow_down.png"), 12, 12, TolmTheme::colorFg.auxiliary());
  arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(arrow);
  line->addStretch(1);
  toggle->onTap = [this] { togglePopup(); };
  toggle_ = toggle;

  // The cast holds only while buildConfirmButton() creates a ManagerConfirmButton; change both
  // together.
  confirm_ = static_cast<ManagerConfirmButton*>(buildConfirmButton());
  confirm_->setParent(bottom_);
  // The pop-up is drawn over the history, so it belongs to the screen itself.
  popup_ = buildPopupButton();
  popup_->setParent(this);
  popup_->hide();
  return bottom_;
}

QWidget* CommonConfigManagerWidget::buildPopupButton() {
  // The text is composed once with the address known at build time, whereas submitOfficial() asks
  // for the address again when tapped.
  const QString text = i18n::tr(QStringLiteral("usedOfficialServer")) + QStringLiteral(" (") +
                       CommonConfigManagerController::defaultOfficialAddress() + QStringLiteral(")");
  auto* popup = new OfficialServicePopup(text, kPopupMaxWidth);
  popup->setObjectName(QStringLiteral("common.manager.official"));
  popup->onTap = [this] { submitOfficial(); };
  return popup;
}

QWidget* CommonConfigManagerWidget::buildConfirmButton() {
  auto* button = new ManagerConfirmButton;
  button->setAccessibleName(i18n::tr(QStringLiteral("confirm")));
  appui::setSemanticsIdentifier(button, QStringLiteral("common.manager.submit"));
  QObject::connect(button, &QAbstractButton::clicked, this, [this] { submit(); });
  return button;
}

QWidget* CommonConfigManagerWidget::confirmButton() const { return confirm_; }

std::vector<QWidget*> CommonConfigManagerWidget::historyChips() const {
  std::vector<QWidget*> out;
  // Before the history section is built there are no chips and the list is empty.
  if (chips_ != nullptr) {
    for (ManagerHistoryChip* chip : chips_->chips()) out.push_back(chip);
  }
  return out;
}

void CommonConfigManagerWidget::resizeEvent(QResizeEvent* event) {
  BaseView::resizeEvent(event);
  // The pop-up is placed in this widget's coordinates and limited to its width, so it needs
  // placing here as well as when the strip resizes.
  placeBottom();
}

void CommonConfigManagerWidget::placeBottom() {
  if (bottom_ == nullptr || toggle_ == nullptr || confirm_ == nullptr || popup_ == nullptr) return;
  const int w = bottom_->width();
  // Both are measured up from the strip's lower edge: the toggle touches it, the button stays
  // kButtonBottom above it. In a strip narrower than the button, the button's x stays at 0 instead
  // of going negative.
  toggle_->move(0, kBottomArea - toggle_->height());
  confirm_->move(std::max(0, w - kButtonSize), kBottomArea - kButtonBottom - kButtonSize);
  // A hidden pop-up is not placed, which is why refreshPopup() sets the visibility first and calls
  // this method second.
  if (popup_->isVisible()) {
    const QSize size = popup_->sizeHint();
    // The smallest of three widths wins: what the pop-up asks for, its fixed cap and the width of
    // the screen.
    const int width = std::min({size.width(), kPopupMaxWidth, std::max(0, this->width())});
    const int height = size.height();
    // The toggle's position is relative to the strip and the pop-up's to the screen, so the corner
    // is mapped first. With the corner at y 500 and a pop-up 40 high, its top is 500 - 40 - 4 =
    // 456, leaving a gap of 4.
    const QPoint toggleTop = toggle_->mapTo(this, QPoint(0, 0));
    popup_->setGeometry(toggleTop.x(), toggleTop.y() - height - 4, width, height);
    popup_->raise();
  }
}

void CommonConfigManagerWidget::chainFocus() {
  if (input_ == nullptr) return;
  QWidget* previous = input_;
  // Places one widget after the previous one, so the calls below must run in the wanted order:
  // input, chips, toggle, pop-up, button.
  const auto link = [&previous](QWidget* next) {
    QWidget::setTabOrder(previous, next);
    previous = next;
  };
  for (QWidget* chip : historyChips()) link(chip);
  link(toggle_);
  link(popup_);
  link(confirm_);
}

void CommonConfigManagerWidget::refreshError() {
  const auto& error = controller()->errorText.value();
  // A message of nothing but spaces counts as no error.
  const bool shown = error && !error->trimmed().isEmpty();
  errorLine_->setText(shown ? *error : QString());
  errorLine_->parentWidget()->setVisible(shown);
}

void CommonConfigManagerWidget::refreshConfirm() {
  const CommonConfigManagerController& c = *controller();
  // submit() repeats both tests, because the Return key in the field reaches it without going
  // through the button.
  confirm_->setEnabled(!c.inputText.value().trimmed().isEmpty() && !c.isSwitching.value());
  confirm_->setBusy(c.isSwitching.value());
}

void CommonConfigManagerWidget::refreshPopup() {
  // Visibility comes before placement, as placeBottom() skips a pop-up that is not visible.
  popup_->setVisible(isPopupOpen.value());
  placeBottom();
}

void CommonConfigManagerWidget::updateHistoryAddresses() { historyList.set(controller()->historyAddresses()); }

void CommonConfigManagerWidget::runSetAddress(const QString& address) {
  // The cast relies on createController() making exactly this type; without a controller nothing
  // runs.
  if (auto alive = std::static_pointer_cast<CommonConfigManagerController>(controllerPointer())) {
    auto running = keepSetting(std::move(alive), address);
  }
}

void CommonConfigManagerWidget::submit() {
  if (!isMounted()) return;
  const QString address = controller()->inputText.value().trimmed();
  if (address.isEmpty() || controller()->isSwitching.value()) return;
  // Drops the focus only if it is on a descendant of this screen, so focus held elsewhere stays
  // where it is.
  if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && isAncestorOf(focused)) {
    focused->clearFocus();
  }
  runSetAddress(address);
}

void CommonConfigManagerWidget::submitOfficial() {
  if (!isMounted() || controller()->isSwitching.value()) return;
  isPopupOpen.set(false);
  const QString address = CommonConfigManagerController::defaultOfficialAddress();
  // Field and inputText both take the official address, so what the user sees and what the button
  // state is based on match the address being joined.
  controller()->inputText.set(address);
  input_->setText(address);
  if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && isAncestorOf(focused)) {
    focused->clearFocus();
  }
  runSetAddress(address);
}

void CommonConfigManagerWidget::togglePopup() { isPopupOpen.set(!isPopupOpen.value()); }

void CommonConfigManagerWidget::pickHistory(const QString& address) {
  if (!isMounted()) return;
  // Only fills in the address; the join waits until the user confirms.
  input_->setText(address);
  controller()->inputText.set(address);
}

void CommonConfigManagerWidget::handleSwitchSuccess() {
  // Set at once and not in the posted step, so dispose() sees it even if the screen closes before
  // that step runs.
  hasSwitched_ = true;
  // After the frame in progress; dropped with the screen.
  kit::post(
      [this] {
        // Fired before the navigation, which may take this screen away.
        appbase::AppEventBus::instance().fire(appbase::LoginInitConfigRequestedEvent{});
        if (kit::Navigator* navigator = appui::navigatorOf(this)) returnToLogin(*navigator);
      },
      this);
}

void CommonConfigManagerWidget::returnToLogin(kit::Navigator& navigator) {
  // Already on the login page, so the stack is left alone.
  if (navigator.currentRoute() == kLogin) return;
  // A login page directly below is uncovered by popping, which keeps that page: "/login" with this
  // screen on top needs one pop. With any other route below, the whole stack is replaced by a new
  // login page.
  if (navigator.previousRoute() == kLogin && navigator.routeNames().contains(kLogin)) {
    // A pop() that answers false also ends the loop, so a refused pop cannot make it run forever.
    while (navigator.currentRoute() != kLogin && navigator.pop()) {
    }
    return;
  }
  auto shown = navigator.replaceAll(kLogin);
  (void)shown;
}

}  // namespace app
