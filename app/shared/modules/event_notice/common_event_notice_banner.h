// The one-line notice banner: on the login page above the form, and on the home
// page inside CommonEventNoticeHost. It shows the first eligible notice, or nothing.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/kit/subscription.h"

class QVBoxLayout;

namespace common {
class ElidedPlainLabel;
class TapArea;
}

namespace app {

class CommonEventNoticeController;

class CommonEventNoticeBanner : public QWidget {
 public:
  struct Props {
    bool isLoginPage = false;
    // The home page passes one: a notice without a target opens the notices page.
    std::function<void(const QString& campaignId)> onOpen;
  };

  explicit CommonEventNoticeBanner(Props props, QWidget* parent = nullptr);
  ~CommonEventNoticeBanner() override;

  // The banner row on screen, or null.
  common::TapArea* row() const;
  // Its close control while the notice can be closed, or null.
  QWidget* closeControl() const;
  // Builds again from the controller (also run on every change it reports).
  void rebuild();

 private:
  void buildRow();
  void tapped(const QString& campaignId);

  Props props_;
  std::shared_ptr<CommonEventNoticeController> controller_;
  QVBoxLayout* column_ = nullptr;
  QPointer<common::TapArea> row_;
  QPointer<common::TapArea> close_;
  common::ElidedPlainLabel* title_ = nullptr;
  bool rowShown_ = false;
  kit::Subscription revisionWorker_;
  kit::Subscription homeReadyWorker_;
  kit::Subscription loginMethodsWorker_;
};

}  // namespace app
