#include "runner/ui_inspect/ui_inspect_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdio>

namespace runner {
namespace {

bool shown(const QWidget* w) { return w->isVisible() && w->window()->isVisible() && !w->visibleRegion().isEmpty(); }

QString ownText(const QWidget* w) {
  if (const auto* label = qobject_cast<const QLabel*>(w)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
  if (const auto* edit = qobject_cast<const QLineEdit*>(w)) return edit->echoMode() == QLineEdit::Normal ? edit->text() : QString();
  // Controls that paint their own text say it to assistive tools.
  if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(w))) {
    QStringList parts;
    for (QAccessible::Text kind : {QAccessible::Description, QAccessible::Value}) {
      const QString text = a->text(kind).simplified();
      if (!text.isEmpty() && !parts.contains(text)) parts.append(text);
    }
    return parts.join(QLatin1Char(' '));
  }
  return {};
}

// Every visible widget of the top windows, the newest window last, so the
// last match is the one on top (a menu or dialog over the page).
QList<QWidget*> visibleWidgets() {
  QList<QWidget*> out;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    out.append(top);
    for (QWidget* child : top->findChildren<QWidget*>()) {
      if (shown(child)) out.append(child);
    }
  }
  return out;
}

QString where(const QWidget* w) {
  const QPoint topLeft = w->mapToGlobal(QPoint(0, 0));
  return QStringLiteral("ok %1 %2 %3 %4").arg(topLeft.x()).arg(topLeft.y()).arg(w->width()).arg(w->height());
}

QString textsUnder(const QWidget* root) {
  QStringList texts;
  const QString own = ownText(root).simplified();
  if (!own.isEmpty()) texts.append(own);
  for (const QWidget* child : root->findChildren<QWidget*>()) {
    if (!shown(child)) continue;
    const QString text = ownText(child).simplified();
    if (!text.isEmpty()) texts.append(text);
  }
  return texts.join(QStringLiteral(" | "));
}

// The largest visible top window: the main window, not a menu or a toast.
QWidget* mainWindow() {
  QWidget* best = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (best == nullptr || top->width() * top->height() > best->width() * best->height()) best = top;
  }
  return best;
}

QString shot(const QString& path) {
  QPixmap picture;
  // The whole screen, so menus and toasts in windows of their own are in it.
  if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) picture = screen->grabWindow(0);
  }
  if (picture.isNull()) {
    if (QWidget* top = mainWindow()) picture = top->grab();
  }
  return !picture.isNull() && picture.save(path, "PNG") ? QStringLiteral("ok") : QStringLiteral("error cannot save");
}

}  // namespace

UiInspectServer::UiInspectServer(QObject* parent) : QObject(parent) {}

bool UiInspectServer::listen(const QString& path, QString* error) {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(path);
  if (!server_->listen(path)) {
    if (error) *error = server_->errorString();
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, &UiInspectServer::accept);
  return true;
}

void UiInspectServer::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != getuid()) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [socket] {
      while (socket->canReadLine()) {
        const QString request = QString::fromUtf8(socket->readLine()).chopped(1);
        socket->write(answer(request).toUtf8() + '\n');
      }
    });
  }
}

QString UiInspectServer::answer(const QString& request) {
  const QString verb = request.section(QLatin1Char(' '), 0, 0);
  const QString argument = request.section(QLatin1Char(' '), 1);
  if (verb == QStringLiteral("find") || verb == QStringLiteral("text")) {
    QWidget* found = nullptr;
    for (QWidget* w : visibleWidgets()) {
      if (w->objectName() == argument || w->accessibleName() == argument) found = w;
    }
    if (found == nullptr) return QStringLiteral("none");
    return verb == QStringLiteral("find") ? where(found) : QStringLiteral("ok ") + textsUnder(found);
  }
  if (verb == QStringLiteral("state")) {
    QWidget* found = nullptr;
    for (QWidget* w : visibleWidgets()) {
      if (w->objectName() == argument || w->accessibleName() == argument) found = w;
    }
    if (found == nullptr) return QStringLiteral("none");
    bool enabled = found->isEnabled();
    if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(found)) enabled = enabled && !a->state().disabled;
    return enabled ? QStringLiteral("ok enabled") : QStringLiteral("ok disabled");
  }
  if (verb == QStringLiteral("findtext")) {
    QWidget* found = nullptr;
    for (QWidget* w : visibleWidgets()) {
      if (ownText(w).simplified() == argument) found = w;
    }
    return found ? where(found) : QStringLiteral("none");
  }
  if (verb == QStringLiteral("texts")) {
    QStringList all;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible()) all.append(textsUnder(top));
    }
    return QStringLiteral("ok ") + all.join(QStringLiteral(" | "));
  }
  if (verb == QStringLiteral("names")) {
    QStringList names;
    for (QWidget* w : visibleWidgets()) {
      if (!w->objectName().isEmpty() && w->objectName().startsWith(argument)) names.append(w->objectName());
    }
    return QStringLiteral("ok ") + names.join(QLatin1Char(' '));
  }
  if (verb == QStringLiteral("shot") && !argument.isEmpty()) return shot(argument);
  if (verb == QStringLiteral("window")) {
    QWidget* top = mainWindow();
    return top ? QStringLiteral("ok %1").arg(top->winId()) : QStringLiteral("none");
  }
  return QStringLiteral("error unknown request");
}

void startUiInspectFromEnvironment(QObject* parent) {
  const QString path = qEnvironmentVariable("ORBELAN_UI_INSPECT_SOCKET");
  if (path.isEmpty()) return;
  auto* server = new UiInspectServer(parent);
  QString error;
  if (!server->listen(path, &error)) {
    std::fprintf(stderr, "orbelan: no UI inspection at %s: %s\n", qPrintable(path), qPrintable(error));
    delete server;
  }
}

}  // namespace runner
