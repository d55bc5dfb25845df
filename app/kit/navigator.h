// Named routes over a QStackedWidget host: push, replace, replace-all and pop
// with a result, modal routes shown over the host's window that answer a result,
// and the names of the current and the previous route. Awaiting a push gives
// the value its route was popped with (null when it was replaced or removed).
// The page on top takes the keyboard at its entry control (kit::focusEntry).
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/kit/future.h"
#include "app/kit/page_transition.h"

class QStackedWidget;
class QWidget;

namespace kit {

class ModalBarrier;

// Told of every change of the route stack, after it happened. Names are the route
// names; modals and the bottom page's missing neighbour count as the empty name.
class RouteObserver {
 public:
  virtual ~RouteObserver() = default;
  virtual void didPush(const QString& route, const QString& previousRoute) { (void)route, (void)previousRoute; }
  virtual void didPop(const QString& route, const QString& previousRoute) { (void)route, (void)previousRoute; }
  virtual void didRemove(const QString& route, const QString& previousRoute) { (void)route, (void)previousRoute; }
  virtual void didReplace(const QString& newRoute, const QString& oldRoute) { (void)newRoute, (void)oldRoute; }
};

struct ModalOptions {
  // A tap on the dimmed area outside the content pops the modal with a null result.
  bool barrierDismissible = false;
};

class Navigator {
 public:
  using Builder = std::function<QWidget*(const QVariant& arguments)>;

  explicit Navigator(QStackedWidget* host);
  // Pending results complete with null; the pages stay with the host.
  ~Navigator();
  Navigator(const Navigator&) = delete;
  Navigator& operator=(const Navigator&) = delete;

  // A route comes in at once unless it is given the cross-fade; either way the
  // focus then goes to its page's first control (see page_transition.h).
  void define(const QString& name, Builder builder, RouteTransition transition = RouteTransition::instant);
  bool hasRoute(const QString& name) const;

  // Not owned; remove it before it goes. replaceAll reports the push of the new
  // route, then a removal per route it took away, top first.
  void addObserver(RouteObserver* observer);
  void removeObserver(RouteObserver* observer);

  // Each answers the route's result once it is popped. An unknown name changes
  // nothing and answers null at once.
  Task<QVariant> push(const QString& name, const QVariant& arguments = {});
  // Puts the route in place of the current page.
  Task<QVariant> replace(const QString& name, const QVariant& arguments = {});
  // Removes every page and modal, then shows the route alone.
  Task<QVariant> replaceAll(const QString& name, const QVariant& arguments = {});
  // Shows `content` centred over the host's window behind a dimmed barrier.
  Task<QVariant> showModal(QWidget* content, ModalOptions options = {});

  // Closes the top modal, else the top page, answering `result` to its awaiter.
  // The last page is never popped: false then.
  bool pop(const QVariant& result = {});

  // Name of the top page (modals have no name); empty before the first route.
  QString currentRoute() const;
  // Name of the page that was current before the last navigation.
  QString previousRoute() const { return previous_; }
  QWidget* currentPage() const;
  // Names of the pages on the stack, bottom first.
  QStringList routeNames() const;
  int pageCount() const { return static_cast<int>(pages_.size()); }
  // How the current page came in; null before the first route.
  const PageTransition* transition() const { return transition_.get(); }
  bool hasModal() const { return !modals_.empty(); }

 private:
  friend class ModalBarrier;
  struct Route {
    QString name;
    QPointer<QWidget> widget;  // the page, or the modal's barrier
    Completer<QVariant> result;
  };

  QWidget* build(const QString& name, const QVariant& arguments) const;
  // A picture of the window's page before a change that `name` brings in with the
  // cross-fade; null for an instant route or when nothing is shown yet.
  QPixmap pictureBefore(const QString& name);
  void comeIn(QWidget* page, const QPixmap& from, const QString& name);
  Task<QVariant> show(QWidget* page, const QString& name);
  // Gives the keyboard to the page now on top (see focus_order.h).
  void enter(QWidget* page);
  void dropPage(Route& route);
  void dropModal(Route& route);
  bool popModal(ModalBarrier* barrier, const QVariant& result);
  template <typename Call>
  void notify(Call call);

  QPointer<QStackedWidget> host_;
  std::map<QString, Builder> builders_;
  std::map<QString, RouteTransition> transitions_;
  std::unique_ptr<PageTransition> transition_;
  std::vector<Route> pages_;
  std::vector<Route> modals_;
  QString previous_;
  std::vector<RouteObserver*> observers_;
};

}  // namespace kit
