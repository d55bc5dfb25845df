// Wraps the home banner and fetches the notices again whenever the application
// comes back to the foreground while home is ready.
#pragma once

#include <QMetaObject>
#include <QWidget>

#include <memory>

namespace app {

class CommonEventNoticeController;

class CommonEventNoticeHost : public QWidget {
 public:
  explicit CommonEventNoticeHost(QWidget* child, QWidget* parent = nullptr);
  ~CommonEventNoticeHost() override;
  QWidget* child() const { return child_; }

 private:
  void applicationStateChanged(Qt::ApplicationState state);

  QWidget* child_;
  std::shared_ptr<CommonEventNoticeController> controller_;
  QMetaObject::Connection lifecycle_;
};

}  // namespace app
