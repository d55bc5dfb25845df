/*
 * Shows one device as a card and lets the user rename it in place or ask to unbind it. build()
 * makes the child widgets from device_, and setDevice() either swaps the name text or tears the
 * children down and builds again. A menu choice reaches chooseOption() through a queued call.
 * editing_ governs renaming: enterRename() sets it and starts watching the application's events;
 * Return, lost focus or a press elsewhere leads to commitRename(), which clears it before
 * reporting the new name. The card keeps showing the old name until setDevice() brings the new
 * one.
 */
#include "app/shared/common/widgets/device_info_card.h"

#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/kit/loop.h"
#include "app/shared/common/assets/shared_icons.h"
#include "app/shared/common/widgets/anchored_popup.h"
#include "app/shared/common/widgets/truncated_text_with_tip.h"
#include "app/component_kit/core/accessibility.h"
#include "app/shared/common/i18n/translator.h"

namespace common {
namespace {

using tolm::TolmTheme;

constexpr int kKindEdge = 16;
constexpr int kOnlineDot = 7;
constexpr int kTriggerEdge = 20;
constexpr int kEditorHeight = 28;
constexpr int kNameLineHeight = 22;
constexpr int kDetailLineHeight = 20;

// The size is cut to whole pixels, so 13.5 becomes 13.
QFont pixelFont(double size, QFont::Weight weight = QFont::Normal) {
  QFont font;
  font.setPixelSize(static_cast<int>(size));
  font.setWeight(weight);
  return font;
}

// A widget rather than layout spacing, because showEditingState() has to hide the gap together
// with its neighbours.
QWidget* fixedGap(int width, QWidget* parent) {
  auto* gap = new QWidget(parent);
  gap->setFixedSize(width, 1);
  return gap;
}

// The trigger of the action menu: "more", 20 by 20, a button for keyboard users too.
class MenuTrigger : public QWidget {
 public:
  // `onTap` learns whether a key (not the pointer) pressed the trigger.
  MenuTrigger(std::function<void(bool byKey)> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {
    tolm::setAccessibleKind(this, tolm::AccessibleKind::button);
    setObjectName("device.item.more");
    setAccessibleName(i18n::tr(QStringLiteral("more")));
    setFixedSize(kTriggerEdge, kTriggerEdge);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    new tolm::FocusRing(this, this, tolm::TolmTheme::radius.small());
    auto* icon = new tolm::MIcon({.variant = tolm::micon::embeddedIconVariant(),
                                  .icon = sharedIconPath("more.svg"),
                                  .fill = "color.semantic.type_fg.default",
                                  .width = kTriggerEdge,
                                  .height = kTriggerEdge},
                                 this);
    // Lets the pointer events through to the trigger, which handles the release itself.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A press that slides off the trigger before the release doesn't count as a tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      onTap_(false);
      return;
    }
    QWidget::mouseReleaseEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
      onTap_(true);
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  std::function<void(bool)> onTap_;
};

// The colours are written into the style sheet as text when build() runs: %1 is the resting
// border, %2 the focused border, %3 the background and %4 the text.
QString editorStyle() {
  return QStringLiteral(
             "QLineEdit { border: 1px solid %1; border-radius: 4px; padding: 0 6px; background: %3; color: %4; }"
             "QLineEdit:focus { border-color: %2; }")
      .arg(TolmTheme::colorBorder.defaultValue().name(), TolmTheme::colorBorder.brand().name(),
           TolmTheme::colorBg.bgDefault().name(), TolmTheme::colorFg.defaultValue().name());
}

}  // namespace

CurrentDeviceBadge::CurrentDeviceBadge(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
  tolm::setAccessibleKind(this, tolm::AccessibleKind::text);
  setObjectName("device.item.current");
  setAccessibleName(text_);
  // Needs text_ already set, as the width is measured from it. The text can't change later, so the
  // size is fixed once.
  setFixedSize(sizeHint());
}

QSize CurrentDeviceBadge::sizeHint() const {
  const QFontMetricsF metrics(pixelFont(11));
  // The 12 extra pixels leave 6 on either side of the text: an advance of 30.2 is rounded up to 31
  // and gives a width of 43. paintEvent() must draw with the same font, or the text no longer
  // fits.
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 12, 20};
}

void CurrentDeviceBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double border = 0.8;
  painter.setPen(QPen(TolmTheme::colorBorder.brand(), border));
  const double radius = TolmTheme::radius.small();
  // Pulled in by half the pen width, since the pen straddles the rectangle's edge and its outer
  // half would be clipped.
  painter.drawRoundedRect(QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2), radius, radius);
  painter.setFont(pixelFont(11));
  painter.setPen(TolmTheme::colorFg.brand());
  painter.drawText(QRectF(rect()), Qt::AlignCenter, text_);
}

DeviceKindIcon::DeviceKindIcon(const QString& iconFile, bool online, QWidget* parent)
    : QWidget(parent), online_(online) {
  setFixedSize(kKindEdge, kKindEdge);
  auto* icon = new tolm::MIcon({.variant = tolm::micon::embeddedIconVariant(),
                                .icon = sharedIconPath(iconFile),
                                .fill = "color.semantic.type_fg.default",
                                .width = kKindEdge,
                                .height = kKindEdge},
                               this);
  icon->setObjectName(iconFile);
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  if (online) {
    // On the icon's top-right corner, inside its box so nothing clips it.
    auto* dot = new OnlineDot(this);
    dot->setObjectName("device-online-dot");

    // With a 16-pixel box and a 7-pixel dot the left edge is at 9. The dot is created after the
    // icon and so is stacked above it.
    dot->setGeometry(kKindEdge - kOnlineDot, 0, kOnlineDot, kOnlineDot);
  }
}

void OnlineDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(TolmTheme::colorBg.success());
  painter.drawEllipse(QRectF(rect()));
}

InfoRow::InfoRow(const QString& label, const QString& value, QWidget* anchor, const QString& identifier,
                 QWidget* parent)
    : QWidget(parent) {
  setObjectName(identifier);
  setAccessibleName(value);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* labelText = new TruncatedTextWithTip(
      label, {.font = pixelFont(TolmTheme::fontSize.bodyText()), .color = TolmTheme::colorFg.auxiliary(),
              .lineHeight = kDetailLineHeight},
      {.showTip = false});
  labelText->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The label keeps its full width, so a narrow card shortens the value and not the label.
  labelText->setFixedWidth(labelText->sizeHint().width());
  row->addWidget(labelText);
  row->addSpacing(static_cast<int>(TolmTheme::spacing.xl()));
  value_ = new TruncatedTextWithTip(
      value, {.font = pixelFont(TolmTheme::fontSize.bodyText()), .color = TolmTheme::colorFg.defaultValue(),
              .lineHeight = kDetailLineHeight},
      {.alignment = Qt::AlignRight, .anchor = anchor});
  // Ignoring the size hint keeps a long value from widening the card; the stretch of 1 below then
  // gives it whatever width the label leaves.
  value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  row->addWidget(value_, 1);
}

DeviceInfoCard::DeviceInfoCard(DeviceCardData device, DeviceInfoCardCallbacks callbacks, TextLookup lookup,
                               QWidget* parent)
    : QWidget(parent), device_(std::move(device)), callbacks_(std::move(callbacks)), lookup_(std::move(lookup)) {
  setObjectName("device-info-card");
  build();
}

// The popup goes while the trigger it is anchored to still exists; the child widgets are destroyed
// later, by QWidget's own destructor.
DeviceInfoCard::~DeviceInfoCard() {
  qApp->removeEventFilter(this);
  menu_.reset();
}

// Expects a card without a layout or child widgets, as in the constructor or after the teardown in
// setDevice(). Name, badge and details are read from device_ here, so later changes need
// setDevice().
void DeviceInfoCard::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(static_cast<int>(TolmTheme::spacing.xs()));

  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(0);
  kind_ = new DeviceKindIcon(deviceKindIconFile(device_.category), device_.online, this);
  kind_->setObjectName("device.item.type");
  kind_->setAccessibleName(deviceKindSpokenLabel(device_));
  header->addWidget(kind_, 0, Qt::AlignVCenter);
  header->addSpacing(static_cast<int>(TolmTheme::spacing.xs()));

  name_ = new TruncatedTextWithTip(
      device_.name,
      {.font = pixelFont(TolmTheme::fontSize.bodyText(), QFont::Medium), .color = TolmTheme::colorFg.defaultValue(),
       .lineHeight = kNameLineHeight},
      {.alignment = Qt::AlignLeft, .anchor = this});
  name_->setObjectName("device.item.name");
  name_->setAccessibleName(device_.name);
  // A long name must not push the badge and the trigger out of the row, so its size hint doesn't
  // count and the text is shortened to the width left over.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  header->addWidget(name_, 1, Qt::AlignVCenter);

  editor_ = new QLineEdit(this);
  editor_->setObjectName("device.rename.input");
  editor_->setAccessibleName(i18n::tr(QStringLiteral("renameDevice")));
  editor_->setFixedHeight(kEditorHeight);
  editor_->setFont(pixelFont(TolmTheme::fontSize.bodyText(), QFont::Medium));
  editor_->setStyleSheet(editorStyle());
  editor_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // This filter stays for the editor's lifetime and reports its focus changes; the one on the
  // application is there only during a rename.
  editor_->installEventFilter(this);
  // Name and editor sit side by side in the header with the same stretch. A hidden widget takes no
  // room in a layout, so showing one and hiding the other makes them swap places.
  editor_->hide();
  connect(editor_, &QLineEdit::returnPressed, this, [this] { commitRename(); });
  // textEdited fires for the user's edits but not for setText(), so filterEdit() can write the
  // filtered text back without calling itself again.
  connect(editor_, &QLineEdit::textEdited, this, [this](const QString& text) { filterEdit(text); });
  header->addWidget(editor_, 1, Qt::AlignVCenter);

  badgeGap_ = fixedGap(static_cast<int>(TolmTheme::spacing.s()), this);
  header->addWidget(badgeGap_);
  if (device_.current) {
    badge_ = new CurrentDeviceBadge(lookUpText(lookup_, "self"), this);
    header->addWidget(badge_, 0, Qt::AlignVCenter);
    triggerGap_ = fixedGap(static_cast<int>(TolmTheme::spacing.s()), this);
    header->addWidget(triggerGap_);
  }
  trigger_ = new MenuTrigger(
      [this](bool byKey) {
        // A second tap on the trigger closes the menu instead of opening another.
        if (isMenuOpen()) {
          menu_->close();
        } else {
          // Opened from the keyboard, the focused option shows its ring at once.
          openMenu(byKey ? Qt::TabFocusReason : Qt::PopupFocusReason);
        }
      },
      this);
  header->addWidget(trigger_, 0, Qt::AlignVCenter);
  column->addLayout(header);

  details_ = new QWidget(this);
  details_->setObjectName("device-details");
  auto* lines = new QVBoxLayout(details_);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(static_cast<int>(TolmTheme::spacing.xs()));
  machineRow_ = new InfoRow(lookUpText(lookup_, "machineCode"), device_.machineCode, this, "device.item.machine-code",
                            details_);
  systemRow_ = new InfoRow(lookUpText(lookup_, "osVersion"), device_.systemVersion, this,
                           "device.item.system-version", details_);
  lines->addWidget(machineRow_);
  lines->addWidget(systemRow_);
  column->addWidget(details_);
}

// A new name alone, say "Desk" to "Office", is put in place and leaves a running rename and its
// typed text untouched. A change of any field compared here rebuilds the card and drops the rename
// without reporting it. A changed removable flag needs no rebuild, as menuOptions() reads device_
// at each opening.
void DeviceInfoCard::setDevice(DeviceCardData device) {
  const bool rebuild = device.current != device_.current || device.category != device_.category ||
                       device.online != device_.online || device.machineCode != device_.machineCode ||
                       device.systemVersion != device_.systemVersion;
  device_ = std::move(device);
  if (rebuild) {
    // Few and rare changes: the simplest correct answer is a fresh build.
    menu_.reset();
    qApp->removeEventFilter(this);
    // Cleared before the children are deleted, so that a focus loss of the dying editor can't
    // commit its text.
    editing_ = false;
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    // A widget takes a new layout only once the old one is gone; the header row nested in it goes
    // too.
    delete layout();
    build();
    return;
  }
  name_->setText(device_.name);
  name_->setAccessibleName(device_.name);
}

std::vector<tolm::MPopupMenuOption> DeviceInfoCard::menuOptions() const { return deviceMenuOptions(device_, lookup_); }

void DeviceInfoCard::openMenu(Qt::FocusReason reason) {
  // There is no menu during a rename: the trigger it hangs from is hidden then.
  if (isMenuOpen() || editing_) return;
  // The menu's callbacks only queue the work: the menu is deleted when it closes,
  // so nothing may run inside it after that.
  QPointer<DeviceInfoCard> self(this);
  // The variant's fixed 128-pixel width cuts "Rename Device"; the menu takes the
  // width its longest option needs instead.
  const tolm::VariantConfig& outlined = tolm::mpopup_menu::getTolmVariant("outlined-popup-menu");
  tolm::Json layout = outlined.layout();
  layout["menuWidth"] = "auto";
  tolm::MPopupMenuProps props{.variant = outlined.copyWith({.layout = layout}),
                              .items = menuOptions(),
                              .selectedIndex = -1};
  props.onItemSelected = [self](const tolm::MPopupMenuOption& option) {
    // The option is captured by value, because the queued call runs after this callback has
    // returned and the reference may no longer hold. self turns null if the card is deleted in
    // between.
    kit::post([self, option] {
      if (self) self->chooseOption(option);
    });
  };
  props.onDismiss = [self] {
    kit::post([self] {
      if (self && self->menu_) self->menu_->close();
    });
  };
  auto* menu = new tolm::MPopupMenu(std::move(props));
  menu->setObjectName("device-action-menu");
  menu_ = std::make_unique<AnchoredPopup>(trigger_, menu);
  // The keyboard goes with the menu: arrows, Home, End, Enter and Escape work at once.
  menu->takeFocus(reason);
}

// Both tests are needed: menu_ is null before the first opening, and closing the popup doesn't
// reset the pointer.
bool DeviceInfoCard::isMenuOpen() const { return menu_ && menu_->isOpen(); }

void DeviceInfoCard::chooseOption(const tolm::MPopupMenuOption& option) {
  // Closing comes first, since renaming hides the trigger the popup is anchored to and the unbind
  // callback may have the card removed. For the same reason nothing follows the callback.
  if (menu_) menu_->close();
  if (option.value == kRenameValue) {
    enterRename();
  } else if (option.value == kUnbindValue) {
    if (callbacks_.onUnbind) callbacks_.onUnbind();
  }
}

// Starts from the stored name, with the caret at its end and nothing selected: "Desk" puts the
// caret at 4. A second call during a rename returns at once, so typed text isn't overwritten.
void DeviceInfoCard::enterRename() {
  if (editing_) return;
  editor_->setText(device_.name);
  editing_ = true;
  showEditingState();
  qApp->installEventFilter(this);
  QPointer<DeviceInfoCard> self(this);
  kit::post([self] {
    // By the time this queued call runs, the card may be deleted, the rename finished or the card
    // hidden; taking the focus would then be wrong.
    if (!self || !self->editing_ || !self->isVisible()) return;
    self->editor_->setFocus(Qt::OtherFocusReason);
    self->editor_->deselect();
    self->editor_->setCursorPosition(static_cast<int>(self->editor_->text().size()));
  });
}

// Derives the visibility of the header widgets from editing_ alone, so callers set the flag first.
// The tip is removed because the name it belongs to may be about to disappear.
void DeviceInfoCard::showEditingState() {
  name_->removeTip();
  name_->setVisible(!editing_);
  editor_->setVisible(editing_);
  badgeGap_->setVisible(!editing_);
  if (badge_) badge_->setVisible(!editing_);
  if (triggerGap_) triggerGap_->setVisible(!editing_);
  trigger_->setVisible(!editing_);
  details_->setObjectName(editing_ ? QStringLiteral("device.rename.blur-target") : QString());
  details_->setCursor(editing_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void DeviceInfoCard::leaveEditing() {
  // The order matters: hiding the focused editor makes it lose the focus, which leads back to
  // commitRename(). With the flag already false that call does nothing, so a rename is reported
  // once.
  editing_ = false;
  qApp->removeEventFilter(this);
  showEditingState();
}

void DeviceInfoCard::commitRename() {
  if (!editing_) return;
  // Surrounding spaces never count. For a device named "Desk", typing " Desk " ends the rename
  // without a callback, blanks alone cancel it, and " Office " is reported as "Office".
  const QString next = editor_->text().trimmed();
  if (next.isEmpty()) {
    cancelRename();
    return;
  }
  if (next == device_.name.trimmed()) {
    leaveEditing();
    return;
  }
  // Leave first: the callback may rebuild the list and delete this card.
  leaveEditing();
  if (callbacks_.onRename) callbacks_.onRename(device_.deviceId, next);
}

// Drops the typed text and reports nothing. The field is emptied after the rename has ended;
// enterRename() fills it again.
void DeviceInfoCard::cancelRename() {
  if (!editing_) return;
  leaveEditing();
  editor_->clear();
}

void DeviceInfoCard::handleRenameFocusChange(bool focused) {
  // Gaining the focus needs no action. Losing it after Return or a press elsewhere finds editing_
  // false and is ignored.
  if (!focused && editing_) commitRename();
}

void DeviceInfoCard::filterEdit(const QString& text) {
  if (!nameFilter_) return;
  const QString filtered = nameFilter_(text);
  if (filtered == text) return;
  const int caret = editor_->cursorPosition();
  // Filtering just the text before the caret tells how much of it survives. If the filter drops
  // digits, "a1b" with the caret at 2 becomes "ab", and "a1" becomes "a", so the caret goes to 1.
  // Without this, setText() would leave it at the end.
  const int kept = static_cast<int>(nameFilter_(text.left(caret)).size());
  editor_->setText(filtered);
  // The bound matters when a filter treats the part differently from the whole and keeps more of
  // it than the full result holds.
  editor_->setCursorPosition(std::min(kept, static_cast<int>(filtered.size())));
}

// Returns false throughout, so the watched events still reach their targets and a press that
// commits the name also does its usual work.
bool DeviceInfoCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_ && (event->type() == QEvent::FocusOut || event->type() == QEvent::FocusIn)) {
    handleRenameFocusChange(event->type() == QEvent::FocusIn);
    return false;
  }
  // Focus loss alone isn't enough here: pressing a plain widget such as the details area doesn't
  // move the focus. The application-wide filter sees those presses too.
  if (editing_ && event->type() == QEvent::MouseButtonPress) {
    // A press anywhere but in the field commits, the details area included.
    auto* widget = qobject_cast<QWidget*>(watched);
    // Objects that aren't widgets are skipped by the null test. Presses in the editor or its
    // children only move the caret or select text, so the rename goes on.
    if (widget && widget != editor_ && !editor_->isAncestorOf(widget)) commitRename();
  }
  return false;
}

void DeviceInfoCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  const double radius = TolmTheme::radius.medium();
  // The half-pixel inset keeps the 1-pixel border whole inside the card. Filling and outlining the
  // same path makes the background end at the rounded border.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.fillPath(shape, TolmTheme::colorBg.bgDefault());
  painter.setPen(QPen(TolmTheme::colorBorder.assist(), 1));
  painter.drawPath(shape);
}

}  // namespace common
