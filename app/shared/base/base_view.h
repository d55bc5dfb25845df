// The view side of a screen. At its start a view creates its controller, puts it
// into the service locator under a fresh tag (which runs the controller's init),
// registers it with the ControllerRegistry, runs onControllerCreated and installs
// the five default action handlers. At its end (destruction) it runs
// onControllerDispose, unregisters, cancels every subscription it took out, in
// order, and deletes the controller from the locator (which closes its bus).
//
// A view starts when it is first shown, or earlier through start().
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/locator.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/base/controller_registry.h"
#include "app/shared/base/ui_action_bus.h"

namespace appbase {

class BaseViewState : public QWidget {
 public:
  explicit BaseViewState(QWidget* parent = nullptr);
  ~BaseViewState() override;

  // Idempotent; a view that has ended never starts again.
  void start();
  bool isMounted() const { return started_ && !ended_; }
  const QString& controllerTag() const { return tag_; }
  BaseController* baseController() const { return controller_.get(); }

  // Registers under this view's owner key (replacing its earlier handler for the
  // action) and keeps the subscription for the view's end.
  UiActionSubscription addUiActionListener(UiActionType action, UiActionBus::Handler handler);
  // Installs on any controller's bus and keeps the subscription for the view's end.
  UiActionSubscription addUiActionInterceptor(BaseController& controller, UiActionType action,
                                              UiActionBus::Interceptor interceptor);
  void removeUiActionInterceptor(BaseController& controller, UiActionType action);

  // The default handler of commonNavigate: "/home" replaces the whole stack; any
  // other text route is pushed by name.
  virtual void navigateTo(const QVariant& route, const QVariant& arguments, const QVariant& extra);
  // The default handler of commonLoading: exactly true shows the overlay.
  virtual void showLoading(const QVariant& show, const QVariant& onCancel);
  void toast(const QString& text, bool isError, const std::optional<QString>& semanticsIdentifier);
  void showAcknowledgeDialog(bool barrierDismissible, const QString& message);
  void showDifferDialog(const QVariantMap& payload);

 protected:
  // Builds the view's content; runs at start and again on every commonSetState.
  virtual void buildContent() = 0;
  // Rebuilds when still mounted.
  virtual void rebuild();

  void showEvent(QShowEvent* event) override;
  // The type-specific half of the lifecycle, given by BaseView<C>.
  virtual std::shared_ptr<BaseController> startController(const QString& tag) = 0;
  virtual QString controllerTypeName() const = 0;
  virtual void runControllerCreated() {}
  // Steps 2..4 of the end; BaseView<C> runs them from its destructor. A loading overlay
  // this view showed is hidden here: it covers the whole window and nothing else would
  // hide it once the view and its handlers are gone.
  void endSubscriptions();
  bool markEnded();
  std::shared_ptr<BaseController> controllerPointer() const { return controller_; }

 private:
  void installDefaultHandlers();
  QString nextTag() const;

  std::shared_ptr<BaseController> controller_;
  QString tag_;
  std::vector<UiActionSubscription> subscriptions_;
  std::unique_ptr<char> ownerKey_ = std::make_unique<char>();
  // The loading overlay this view showed and has not hidden; it goes with the view.
  std::uint64_t overlayShown_ = 0;
  bool started_ = false;
  bool ended_ = false;
};

template <class C>
class BaseView : public BaseViewState {
 public:
  explicit BaseView(QWidget* parent = nullptr) : BaseViewState(parent) {}
  ~BaseView() override { end(); }

  // Run once, right after the controller has been created and registered.
  std::function<void(C&)> onControllerCreated;
  // Run first thing at the view's end, while the controller is still alive.
  std::function<void(C&)> onControllerDispose;

  C* controller() const { return static_cast<C*>(baseController()); }

 protected:
  virtual std::shared_ptr<C> createController() = 0;

  QString controllerTypeName() const override { return ControllerRegistry::typeName<C>(); }

  std::shared_ptr<BaseController> startController(const QString& tag) override {
    std::shared_ptr<C> created = createController();
    std::shared_ptr<C> live = kit::Locator::instance().put<C>(created, tag);
    ControllerRegistry::instance().registerController<C>(live, tag);
    tagOfLive_ = tag;
    return live;
  }

  void runControllerCreated() override {
    if (onControllerCreated && controller()) onControllerCreated(*controller());
  }

 private:

  void end() {
    if (!markEnded()) {
      return;
    }
    std::shared_ptr<BaseController> alive = controllerPointer();
    if (onControllerDispose && alive) {
      onControllerDispose(*static_cast<C*>(alive.get()));
    }
    ControllerRegistry::instance().unregisterController<C>(tagOfLive_);
    endSubscriptions();
    kit::Locator& locator = kit::Locator::instance();
    if (locator.isRegistered<C>(tagOfLive_)) {
      locator.remove<C>(tagOfLive_);
    }
  }

  QString tagOfLive_;
};

}  // namespace appbase
