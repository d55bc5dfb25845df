// The error body of a page that failed to load: says "feedbackLoadFailed" while a
// network is up and "networkConnectionError" without one, following the flag without
// a reload, with a retry button. Users link the network-status library.
#pragma once

#include <QString>
#include <QVBoxLayout>
#include <functional>
#include <string>

#include "app/component_kit/components/mstate_view/m_state_view.h"
#include "app/kit/subscription.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/modules/connection/network_status/network_status.h"

namespace appui {

struct NetworkErrorViewOptions {
  QString objectName;              // of the state view
  std::string retryIdentifier;     // semantics identifier of the retry button; may be empty
  std::function<void()> onRetry;
};

// `watch` keeps the text following the network; cancel it when the body is replaced.
inline QWidget* networkErrorView(NetworkErrorViewOptions options, kit::Subscription& watch) {
  connection::NetworkStatus& status = connection::networkStatus();
  status.initNetworkWatch();
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->addStretch(1);
  auto* slot = new PartSlot;
  layout->addWidget(slot, 0, Qt::AlignCenter);
  layout->addStretch(1);
  auto build = [slot, options = std::move(options)](bool networkUp) {
    tolm::MStateViewProps props;
    props.status = "error";
    props.errorDescription =
        translate(QString::fromLatin1(networkUp ? "feedbackLoadFailed" : "networkConnectionError")).toStdString();
    props.errorActionText = translate(QStringLiteral("feedbackRetry")).toStdString();
    props.errorActionSemanticIdentifier = options.retryIdentifier;
    props.onErrorAction = options.onRetry;
    auto* view = new tolm::MStateView(std::move(props));
    view->setObjectName(options.objectName);
    slot->setPart(view);
  };
  build(status.realNetworkAvailableListenable().value());
  watch = status.realNetworkAvailableListenable().listen([build](const bool& up) { build(up); });
  return box;
}

}  // namespace appui
