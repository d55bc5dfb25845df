// Named routes and modal routes (see navigator.h).
#include "app/kit/navigator.h"

#include <QStackedWidget>

#include <algorithm>

#include "app/kit/focus_home.h"
#include "app/kit/focus_order.h"
#include "app/kit/modal_barrier.h"

namespace kit {

namespace {
// Keeps a stack of pages inside the stacked host and a second stack of modals above them, each
// entry carrying a completer for its awaiter. A page change grabs a picture of the old page when
// the route fades, switches the host, starts the transition and then places the focus, which
// depends on the transition already existing. Routes that leave are moved out of their stack
// first, their widgets are dropped, observers are told, and the results are completed last.
Task<QVariant> answered(QVariant value) { co_return value; }
}  // namespace

Navigator::Navigator(QStackedWidget* host) : host_(host) {}

Navigator::~Navigator() {
  // Removes a fade picture that may still lie over the host, since the pages under it outlive this
  // object.
  transition_.reset();
  auto modals = std::move(modals_);
  for (auto& route : modals) {
    dropModal(route);
    route.result.complete(QVariant());
  }
  auto pages = std::move(pages_);
  for (auto& route : pages) {
    route.result.complete(QVariant());
  }
}

void Navigator::define(const QString& name, Builder builder, RouteTransition transition) {
  builders_[name] = std::move(builder);
  transitions_[name] = transition;
}

bool Navigator::hasRoute(const QString& name) const { return builders_.contains(name); }

// Null and an observer already in the list are ignored, so one registration is enough and one
// removal undoes it.
void Navigator::addObserver(RouteObserver* observer) {
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void Navigator::removeObserver(RouteObserver* observer) { std::erase(observers_, observer); }

template <typename Call>
void Navigator::notify(Call call) {
  // A copy: an observer may remove itself.
  const auto observers = observers_;
  for (RouteObserver* observer : observers) {
    // Checks the live list again: an observer removed by an earlier one in this round is skipped,
    // and one added during the round waits for the next notification.
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) call(*observer);
  }
}

QWidget* Navigator::build(const QString& name, const QVariant& arguments) const {
  auto it = builders_.find(name);
  if (it == builders_.end() || !host_) {
    qWarning("navigator: no route named %s", qUtf8Printable(name));
    return nullptr;
  }
  return it->second(arguments);
}

QPixmap Navigator::pictureBefore(const QString& name) {
  // A fade still running ends first, so its picture is not in the new one.
  transition_.reset();
  const auto it = transitions_.find(name);
  // The null picture returned here makes PageTransition bring the page in at once, without an
  // overlay.
  if (it == transitions_.end() || it->second != RouteTransition::crossFade || !host_ || !host_->isVisible() ||
      host_->currentWidget() == nullptr) {
    return {};
  }
  return host_->grab();
}

void Navigator::comeIn(QWidget* page, const QPixmap& from, const QString& name) {
  transition_ = std::make_unique<PageTransition>(processClock(), host_.data(), page, from, name);
}

Task<QVariant> Navigator::show(QWidget* page, const QString& name) {
  // Correct as it stands only for push: replace and replaceAll have already emptied their part of
  // the stack here, so they set previous_ again afterwards.
  previous_ = currentRoute();
  // Has to come before the host switches pages, or the picture would show the new page.
  const QPixmap from = pictureBefore(name);
  page->setProperty(kFocusScopeProperty, true);
  host_->addWidget(page);
  host_->setCurrentWidget(page);
  // Must precede enter(), which asks this transition whether the page is still held behind the
  // picture.
  comeIn(page, from, name);
  pages_.push_back(Route{name, page, {}});
  enter(page);
  return detail::awaitFuture(pages_.back().result.future());
}

Task<QVariant> Navigator::push(const QString& name, const QVariant& arguments) {
  QWidget* page = build(name, arguments);
  if (page == nullptr) {
    return answered(QVariant());
  }
  const QString below = currentRoute();
  auto result = show(page, name);
  notify([&](RouteObserver& o) { o.didPush(name, below); });
  return result;
}

Task<QVariant> Navigator::replace(const QString& name, const QVariant& arguments) {
  QWidget* page = build(name, arguments);
  if (page == nullptr) {
    return answered(QVariant());
  }
  // Holds one route, or none when the stack was empty; the old page stays in the host until the
  // new one is current.
  std::vector<Route> replaced;
  if (!pages_.empty()) {
    replaced.push_back(std::move(pages_.back()));
    pages_.pop_back();
  }
  const QString before = replaced.empty() ? QString() : replaced.front().name;
  auto result = show(page, name);
  previous_ = before;
  for (auto& route : replaced) {
    dropPage(route);
  }
  notify([&](RouteObserver& o) { o.didReplace(name, before); });
  for (auto& route : replaced) {
    route.result.complete(QVariant());
  }
  return result;
}

Task<QVariant> Navigator::replaceAll(const QString& name, const QVariant& arguments) {
  QWidget* page = build(name, arguments);
  if (page == nullptr) {
    return answered(QVariant());
  }
  const QString before = currentRoute();
  // Both stacks are emptied before show(), so enter() finds no modal and can give the new page the
  // focus.
  auto modals = std::move(modals_);
  modals_.clear();
  auto pages = std::move(pages_);
  pages_.clear();
  auto result = show(page, name);
  previous_ = before;
  // Results are answered only after the new state is in place, since awaiters resume at once.
  for (auto it = modals.rbegin(); it != modals.rend(); ++it) {
    dropModal(*it);
  }
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
    dropPage(*it);
  }
  // With pages A, B and one modal, replaceAll to C reports didPush(C, B), then didRemove for the
  // modal, B and A, each with C as the second name. The results follow in that same order.
  notify([&](RouteObserver& o) { o.didPush(name, before); });
  for (auto it = modals.rbegin(); it != modals.rend(); ++it) {
    notify([&](RouteObserver& o) { o.didRemove(QString(), name); });
  }
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
    notify([&](RouteObserver& o) { o.didRemove(it->name, name); });
  }
  for (auto it = modals.rbegin(); it != modals.rend(); ++it) {
    it->result.complete(QVariant());
  }
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
    it->result.complete(QVariant());
  }
  return result;
}

Task<QVariant> Navigator::showModal(QWidget* content, ModalOptions options) {
  QWidget* window = host_ ? host_->window() : nullptr;
  if (window == nullptr || content == nullptr) {
    return answered(QVariant());
  }
  auto* barrier = new ModalBarrier(window, content, options.barrierDismissible, this);
  modals_.push_back(Route{QString(), barrier, {}});
  // Taken before the observers run, because one of them may open or close a modal and change what
  // back() refers to.
  auto result = detail::awaitFuture(modals_.back().result.future());
  const QString below = currentRoute();
  notify([&](RouteObserver& o) { o.didPush(QString(), below); });
  return result;
}

bool Navigator::pop(const QVariant& result) {
  if (!modals_.empty()) {
    // Moved out of the stack first: completing the result resumes the awaiter, which may navigate
    // again and alter modals_.
    Route route = std::move(modals_.back());
    modals_.pop_back();
    dropModal(route);
    notify([&](RouteObserver& o) { o.didPop(QString(), currentRoute()); });
    route.result.complete(result);
    return true;
  }
  if (pages_.size() < 2) {
    return false;
  }
  // Popping "detail" from "home", "detail" leaves previous_ as "detail", which also selects the
  // transition below. Closing a modal leaves previous_ alone.
  previous_ = currentRoute();
  // The page below comes back the way the popped one came in.
  const QPixmap from = pictureBefore(previous_);
  Route route = std::move(pages_.back());
  pages_.pop_back();
  // The page below may have been destroyed elsewhere, which clears its QPointer; the pop then goes
  // on without a switch.
  if (host_ && pages_.back().widget) {
    host_->setCurrentWidget(pages_.back().widget);
    comeIn(pages_.back().widget, from, pages_.back().name);
    enter(pages_.back().widget);
  }
  dropPage(route);
  notify([&](RouteObserver& o) { o.didPop(route.name, currentRoute()); });
  route.result.complete(result);
  return true;
}

// Closes the given barrier even when other modals lie above it, and answers false when it is no
// longer on the stack.
bool Navigator::popModal(ModalBarrier* barrier, const QVariant& result) {
  for (auto it = modals_.begin(); it != modals_.end(); ++it) {
    if (it->widget == barrier) {
      Route route = std::move(*it);
      modals_.erase(it);
      dropModal(route);
      notify([&](RouteObserver& o) { o.didPop(QString(), currentRoute()); });
      route.result.complete(result);
      return true;
    }
  }
  return false;
}

void Navigator::enter(QWidget* page) {
  // The page that went took the focus with it; a modal above keeps the keyboard.
  // A page that fades in takes it now, as the fade starts: Qt would otherwise leave it
  // wherever the chain led from the page that went (a title-bar button). A page held
  // behind the picture before takes it when its fade starts.
  const bool held = transition_ != nullptr && transition_->isHolding();
  if (modals_.empty() && !held) focusEntry(page);
}

void Navigator::dropPage(Route& route) {
  if (route.widget && host_) {
    // QStackedWidget only takes the page out and remains its parent, so the deletion is asked for
    // separately. Deferring it lets a handler of the page that called pop() finish first.
    host_->removeWidget(route.widget);
    route.widget->deleteLater();
  }
}

void Navigator::dropModal(Route& route) {
  if (auto* barrier = static_cast<ModalBarrier*>(route.widget.data())) {
    // The barrier lives on until the event loop deletes it, possibly longer than this navigator,
    // so its pointer back is cleared first. Hiding it takes it off the screen without that wait.
    barrier->detachNavigator();
    barrier->hide();
    barrier->deleteLater();
  }
}

QString Navigator::currentRoute() const { return pages_.empty() ? QString() : pages_.back().name; }

QStringList Navigator::routeNames() const {
  QStringList names;
  for (const Route& route : pages_) names.push_back(route.name);
  return names;
}

// Null also when the top route's widget has been destroyed while its entry is still on the stack.
QWidget* Navigator::currentPage() const { return pages_.empty() ? nullptr : pages_.back().widget.data(); }

}  // namespace kit
