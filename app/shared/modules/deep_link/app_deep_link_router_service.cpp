/*
 * Sorts links from the runner by scheme and host and passes them to one of two consumers. The
 * first initialize installs the channel handler and then asks for the launch link; both ways meet
 * in routeUri. An invitation without a consumer is held until setInvitationHandler takes it out. A
 * consumer's failure is answered to the runner for links that came by "onUri", and dropped for the
 * launch link and the held one. The messenger must be set before the first initialize, because
 * later calls do not install the handler.
 */
#include "app/shared/modules/deep_link/app_deep_link_router_service.h"

#include <QUrl>

#include <exception>
#include <memory>

#include "ui_engine/channels/binary_messenger.h"
#include "ui_engine/channels/method_channel.h"

namespace app {

namespace {

// Runs `handler` on `link` without waiting; whatever it fails with is dropped.
void startDropped(AppDeepLinkRouterService::Handler handler, QString link) {
  // Captures nothing and takes both values as parameters, so they live in the coroutine's frame
  // and not in the lambda, which is gone once startDropped returns.
  auto run = [](AppDeepLinkRouterService::Handler h, QString l) -> kit::Task<void> {
    try {
      auto running = h(std::move(l));
      co_await running;
    } catch (...) {
    }
  };
  auto started = run(std::move(handler), std::move(link));
}

}  // namespace

AppDeepLinkRouterService& AppDeepLinkRouterService::instance() {
  // Allocated once and not deleted, so the destructor's channel call does not run for this
  // instance at program exit.
  static auto* service = new AppDeepLinkRouterService();
  return *service;
}

AppDeepLinkRouterService::~AppDeepLinkRouterService() {
  // The installed handler captures this object, so it must be taken off the channel before the
  // object goes.
  if (initialized_ && messenger_ != nullptr) uiengine::MethodChannel(*messenger_, kChannel).setMethodCallHandler({});
}

AppDeepLinkRouterService::LinkKind AppDeepLinkRouterService::classify(const QString& link) {
  // Length is tested before parsing, so an oversized text does not reach QUrl: 8192 characters
  // pass, 8193 do not.
  if (link.isEmpty() || link.size() > kMaxLinkLength) return LinkKind::ignored;
  const QUrl url(link, QUrl::StrictMode);
  if (!url.isValid() || !url.userInfo().isEmpty()) return LinkKind::ignored;
  // QUrl lower-cases scheme and host.
  const QString scheme = url.scheme();
  const QString host = url.host();
  if (scheme == QLatin1String("yarv") && host == QLatin1String("open")) return LinkKind::openApp;
  if (scheme == QLatin1String("orbelan") && host == QLatin1String("invite")) return LinkKind::invitation;
  return LinkKind::ignored;
}

kit::Task<void> AppDeepLinkRouterService::routeUri(QString link) {
  switch (classify(link)) {
    case LinkKind::openApp:
      if (openApp_) {
        // Runs a copy, so replacing openApp_ during the wait does not destroy the handler that is
        // still running.
        Handler handler = openApp_;
        auto running = handler(std::move(link));
        co_await running;
      }
      co_return;
    case LinkKind::invitation:
      if (invitation_) {
        Handler handler = invitation_;
        auto running = handler(std::move(link));
        co_await running;
      } else {
        heldInvitation_ = std::move(link);
      }
      co_return;
    case LinkKind::ignored:
      co_return;
  }
}

void AppDeepLinkRouterService::setInvitationHandler(Handler handler) {
  invitation_ = std::move(handler);
  // The slot is emptied before the consumer starts, so one held link is not handed over twice.
  std::optional<QString> held = std::exchange(heldInvitation_, std::nullopt);
  if (held && invitation_) startDropped(invitation_, std::move(*held));
}

kit::Task<void> AppDeepLinkRouterService::initialize(Handler openApp) {
  openApp_ = std::move(openApp);
  if (initialized_) co_return;
  // Set before the first wait, so a second call made meanwhile replaces openApp_ and returns
  // without installing the handler again.
  initialized_ = true;
  if (messenger_ == nullptr) co_return;

  uiengine::MethodChannel channel(*messenger_, kChannel);
  channel.setMethodCallHandler([this](uiengine::MethodCall call, uiengine::MethodReply reply) {
    const std::string* link = call.arguments.string();
    // Other methods, and calls without a text, are answered with success and otherwise ignored, so
    // the runner still gets its reply.
    if (call.method != "onUri" || link == nullptr) {
      reply.success();
      return;
    }
    // Answers the runner when routing has ended, not when the link arrives. The reply and the text
    // are parameters, so they last through the wait.
    auto deliver = [](AppDeepLinkRouterService* self, QString text, uiengine::MethodReply answer) -> kit::Task<void> {
      std::string failure;
      try {
        auto routed = self->routeUri(std::move(text));
        co_await routed;
        answer.success();
        co_return;
      } catch (const std::exception& error) {
        failure = error.what();
      } catch (...) {
        failure = "invitation handler failed";
      }
      answer.error("ERROR", failure);
    };
    auto started = deliver(this, QString::fromStdString(*link), reply);
  });

  try {
    // Asked after the handler is in place, so a link sent while this call is pending already has a
    // receiver.
    auto pending = channel.call("startListening");
    uiengine::MethodResult result = co_await pending;
    if (!result.ok()) co_return;
    const std::string* launch = result.value().string();
    if (launch == nullptr) co_return;
    auto routed = routeUri(QString::fromStdString(*launch));
    co_await routed;
  } catch (...) {
    // The launch link is best effort: the program runs without it.
  }
}

}  // namespace app
