// The more-settings screen: a card of rows (account security, network space,
// language, manager address, version, feedback, user agreement, privacy policy) with
// a divider between every two shown rows, and the logout button under it. Five taps
// on the version row open the log viewer; the manager-address row shows the manager
// host in a tip while the pointer (or the keyboard focus) is on it.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/more_settings/common_more_settings_controller.h"

class QVBoxLayout;

namespace appui {
class MPopupMenuOverlay;
}

namespace app {

class ManagerAddressTip;

struct CommonMoreSettingsConfig {
  QColor pageBackgroundColor = Qt::white;
  double cardRadius = 0;
  double cardHorizontalInset = 0;
};

class CommonMoreSettingsWidget : public appbase::BaseView<CommonMoreSettingsController> {
 public:
  static constexpr kit::Duration kTipHideDelay{120};
  static constexpr int kVersionTapsToOpenLog = 5;

  explicit CommonMoreSettingsWidget(CommonMoreSettingsConfig config = {}, QWidget* parent = nullptr);
  ~CommonMoreSettingsWidget() override;

  const CommonMoreSettingsConfig& config() const { return config_; }
  int versionTapCount() const { return versionTapCount_; }

  // The widgets of the current build, for tests and the home page (null when absent).
  QWidget* managerAddressRow() const { return managerAddressRow_; }
  QWidget* managerAddressLabel() const { return managerAddressLabel_; }
  QWidget* managerAddressAction() const { return managerAddressAction_; }
  appui::MPopupMenuOverlay* languageDropdown() const;
  ManagerAddressTip* managerAddressTip() const;
  // The row and divider widgets of the card, top to bottom.
  QList<QWidget*> cardChildren() const;

  void handleVersionTap();
  void showLogDialog();
  void showManagerAddressTip();
  void hideManagerAddressTip();
  // Pointer (or focus) left the row: the tip goes 120 ms later unless it comes back.
  void scheduleManagerAddressTipHide();
  kit::Task<void> showLogoutConfirmDialog();
  // Opens an address in the default application; failures toast "operationFailed"
  // except for http and https.
  void handleOpenExternalUrl(const QVariant& data1, const QVariant& data2, const QVariant& data3);

 protected:
  std::shared_ptr<CommonMoreSettingsController> createController() override;
  void buildContent() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildRows();
  QWidget* buildClickableRow(std::function<void()> onTap, const QString& label, const QString& semanticIdentifier);
  QWidget* buildTolmSettingsItem(const QString& value, const QString& label, const QString& valueSemanticIdentifier,
                                 const std::optional<QString>& rowSemanticIdentifier, bool showActionArrow,
                                 std::function<void()> onTap = {});
  QWidget* buildLanguageDropdown();
  QWidget* buildManagerAddressRow();
  QWidget* buildDividerColumn();
  QWidget* buildLogoutButton();
  QString selectedLanguageText() const;
  void makeKeyboardTappable(QWidget* row, std::function<void()> onTap);

  CommonMoreSettingsConfig config_;
  QWidget* content_ = nullptr;
  QWidget* card_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QWidget* logout_ = nullptr;  // the log-out button's row, under the card
  QPointer<QWidget> managerAddressRow_;
  QPointer<QWidget> managerAddressLabel_;
  QPointer<QWidget> managerAddressAction_;
  QPointer<appui::MPopupMenuOverlay> languageDropdown_;
  QPointer<ManagerAddressTip> managerAddressTipEntry_;
  kit::Timer managerAddressHideTimer_;
  int versionTapCount_ = 0;
  bool subscribed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<kit::Subscription> subscriptions_;
};

// The screen's state has no separate object here: the widget is the state.
using CommonMoreSettingsWidgetState = CommonMoreSettingsWidget;

}  // namespace app
