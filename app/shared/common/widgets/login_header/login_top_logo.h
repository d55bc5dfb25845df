#pragma once

#include <QWidget>
#include <functional>

#include "app/kit/observable.h"
#include "app/kit/subscription.h"

class QLabel;

namespace app {

class AssetView;

// The top of the sign-in page: the logo and, top right, the manager address with a
// warning while the connection to it is not encrypted.
class LoginTopLogo : public QWidget {
 public:
  struct Props {
    kit::Observable<QString>* managerAddress = nullptr;  // host or host:port; outlives the view
    kit::Observable<bool>* useTls = nullptr;             // the manager channel's TLS flag
    std::function<void()> onOpenConfig;
  };
  explicit LoginTopLogo(Props props, QWidget* parent = nullptr);

  bool showsWarning() const;
  QString addressText() const;
  QColor addressColor() const;
  QWidget* warningIcon() const;
  QWidget* addressEntry() const { return entry_; }

  // What a tap on the warning icon does: checks again, then opens the dialog.
  void onWarningTap();
  void onEntryTap();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();

  Props props_;
  QWidget* corner_ = nullptr;
  AssetView* icon_ = nullptr;
  QWidget* gap_ = nullptr;
  QWidget* entry_ = nullptr;
  QLabel* text_ = nullptr;
  AssetView* arrow_ = nullptr;
  AssetView* logo_ = nullptr;
  std::vector<kit::Subscription> subscriptions_;
};

}  // namespace app
