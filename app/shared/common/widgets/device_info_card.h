// One device of the account's device list: kind icon with the online dot, the name
// (shortened with a tip), the badge of the device in use, the action menu, and the
// machine code and system version. "Rename" turns the name into a text field in
// place; the new name goes to the rename callback when the field is submitted or
// loses the focus. The card talks to no service.
#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "app/shared/common/widgets/device_card_data.h"
#include "app/shared/common/widgets/text_lookup.h"

class QLineEdit;

namespace tolm {
class MIcon;
}

namespace common {

class AnchoredPopup;
class TruncatedTextWithTip;

struct DeviceInfoCardCallbacks {
  std::function<void()> onUnbind;
  std::function<void(const QString& deviceId, const QString& newName)> onRename;
};

// The outlined "this device" label.
class CurrentDeviceBadge : public QWidget {
 public:
  explicit CurrentDeviceBadge(QString text, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// The online dot, 7 across, in the success colour.
class OnlineDot : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The kind icon (16 by 16, default text colour) with the online dot on its corner.
class DeviceKindIcon : public QWidget {
 public:
  DeviceKindIcon(const QString& iconFile, bool online, QWidget* parent = nullptr);
  bool showsOnlineDot() const { return online_; }

 private:
  bool online_;
};

// One detail line: label, a 32-pixel gap, the value right-aligned and shortened.
class InfoRow : public QWidget {
 public:
  InfoRow(const QString& label, const QString& value, QWidget* anchor, const QString& identifier,
          QWidget* parent = nullptr);
  TruncatedTextWithTip* value() const { return value_; }

 private:
  TruncatedTextWithTip* value_;
};

class DeviceInfoCard : public QWidget {
 public:
  DeviceInfoCard(DeviceCardData device, DeviceInfoCardCallbacks callbacks, TextLookup lookup = {},
                 QWidget* parent = nullptr);
  ~DeviceInfoCard() override;

  const DeviceCardData& device() const { return device_; }
  // A new record from the list (a new name after a rename, a status change).
  void setDevice(DeviceCardData device);

  // Options the menu offers now.
  std::vector<tolm::MPopupMenuOption> menuOptions() const;
  // `reason`: how the menu's first option takes the focus (a keyboard reason shows
  // its ring at once).
  void openMenu(Qt::FocusReason reason = Qt::PopupFocusReason);
  bool isMenuOpen() const;
  // What choosing an option does, after the menu has closed.
  void chooseOption(const tolm::MPopupMenuOption& option);

  bool isEditing() const { return editing_; }
  void enterRename();
  void commitRename();
  void cancelRename();
  QLineEdit* renameEditor() const { return editor_; }
  // Filters every edit of the name (display-name rules); none: no filter.
  void setNameFilter(std::function<QString(const QString&)> filter) { nameFilter_ = std::move(filter); }

  TruncatedTextWithTip* nameText() const { return name_; }
  CurrentDeviceBadge* badge() const { return badge_; }
  DeviceKindIcon* kindIcon() const { return kind_; }
  QWidget* menuTrigger() const { return trigger_; }
  QWidget* detailsArea() const { return details_; }
  InfoRow* machineCodeRow() const { return machineRow_; }
  InfoRow* systemVersionRow() const { return systemRow_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();
  void showEditingState();
  void leaveEditing();
  void handleRenameFocusChange(bool focused);
  void filterEdit(const QString& text);

  DeviceCardData device_;
  DeviceInfoCardCallbacks callbacks_;
  TextLookup lookup_;
  std::function<QString(const QString&)> nameFilter_;
  bool editing_ = false;

  QWidget* content_ = nullptr;
  DeviceKindIcon* kind_ = nullptr;
  TruncatedTextWithTip* name_ = nullptr;
  QLineEdit* editor_ = nullptr;
  CurrentDeviceBadge* badge_ = nullptr;
  QWidget* trigger_ = nullptr;
  QWidget* details_ = nullptr;
  InfoRow* machineRow_ = nullptr;
  InfoRow* systemRow_ = nullptr;
  QWidget* badgeGap_ = nullptr;
  QWidget* triggerGap_ = nullptr;
  std::unique_ptr<AnchoredPopup> menu_;
};

}  // namespace common
