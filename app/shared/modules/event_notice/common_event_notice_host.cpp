/*
 * Lays a given child widget out without margins and asks the shared notice controller for a
 * refresh when the application turns active, provided home is ready and the version is not
 * blocked.
 */
#include "app/shared/modules/event_notice/common_event_notice_host.h"

#include <QGuiApplication>
#include <QVBoxLayout>

#include "app/shared/modules/event_notice/common_event_notice_controller.h"
#include "app/shared/net/version_check/version_checker.h"

namespace app {

CommonEventNoticeHost::CommonEventNoticeHost(QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child), controller_(CommonEventNoticeController::instance()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (child_) column->addWidget(child_);
  lifecycle_ = QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                [this](Qt::ApplicationState state) { applicationStateChanged(state); });
}

// The destructor body runs while controller_ is still held; QObject's own disconnect would come
// only after the members are gone.
CommonEventNoticeHost::~CommonEventNoticeHost() { QObject::disconnect(lifecycle_); }

void CommonEventNoticeHost::applicationStateChanged(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) return;
  // Before prepareHome has finished, an activation fetches nothing.
  if (!controller_->homeReady.value() || orbelan::net::versionFlags().versionBlocked) return;
  auto refreshing = controller_->refreshNotices();
}

}  // namespace app
