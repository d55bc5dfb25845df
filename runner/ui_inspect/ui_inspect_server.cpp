#include "runner/ui_inspect/ui_inspect_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/component_kit/core/drawn_rows.h"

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

// Rows a view draws itself stand as controls of their own, under their identifiers.
struct DrawnControl {
  QWidget* view;
  tolm::DrawnNode node;
};

void addDrawn(QWidget* view, const tolm::DrawnNode& node, QList<DrawnControl>* out) {
  out->append({view, node});
  for (const tolm::DrawnNode& child : node.children) addDrawn(view, child, out);
}

// Every node of the rows that shown views draw, each row before its parts.
QList<DrawnControl> drawnControls() {
  QList<DrawnControl> out;
  for (QWidget* w : visibleWidgets()) {
    if (const auto* rows = dynamic_cast<const tolm::DrawnRows*>(w)) {
      for (const tolm::DrawnNode& row : rows->shownRows()) addDrawn(w, row, &out);
    }
  }
  return out;
}

// The last node named `id`, as the last widget is the one on top.
std::optional<DrawnControl> drawnNamed(const QString& id) {
  std::optional<DrawnControl> found;
  for (const DrawnControl& c : drawnControls()) {
    if (c.node.identifier == id) found = c;
  }
  return found;
}

QString where(const DrawnControl& c) {
  const QPoint topLeft = c.view->mapToGlobal(c.node.rect.topLeft());
  return QStringLiteral("ok %1 %2 %3 %4").arg(topLeft.x()).arg(topLeft.y()).arg(c.node.rect.width()).arg(c.node.rect.height());
}

void appendLabels(const tolm::DrawnNode& node, QStringList* texts) {
  if (const QString label = node.label.simplified(); !label.isEmpty()) texts->append(label);
  for (const tolm::DrawnNode& child : node.children) appendLabels(child, texts);
}

// The texts of the rows `w` draws, if it draws any.
QStringList drawnTexts(const QWidget* w) {
  QStringList texts;
  if (const auto* rows = dynamic_cast<const tolm::DrawnRows*>(w)) {
    for (const tolm::DrawnNode& row : rows->shownRows()) appendLabels(row, &texts);
  }
  return texts;
}

QString textsUnder(const QWidget* root) {
  QStringList texts;
  const QString own = ownText(root).simplified();
  if (!own.isEmpty()) texts.append(own);
  texts.append(drawnTexts(root));
  for (const QWidget* child : root->findChildren<QWidget*>()) {
    if (!shown(child)) continue;
    const QString text = ownText(child).simplified();
    if (!text.isEmpty()) texts.append(text);
    texts.append(drawnTexts(child));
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

// A request is a word and an identifier, text or path; anything longer is no request.
constexpr qint64 kMaxRequestLine = 8192;

// Writes `bytes` as a new file: the folder must be one of this user's (not a link)
// and the name must not exist yet, not even as a link. "ok" or why not.
QString writeNewFile(const QString& path, const QByteArray& bytes) {
  const QByteArray full = path.toUtf8();
  const qsizetype slash = full.lastIndexOf('/');
  const QByteArray folder = slash == 0 ? QByteArray("/") : full.left(slash);
  const QByteArray name = full.mid(slash + 1);
  if (!full.startsWith('/') || name.isEmpty() || name == "." || name == "..") {
    return QStringLiteral("error not an absolute file path");
  }
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return QStringLiteral("error cannot open the folder: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
  struct stat st {};
  if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(dir);
    return QStringLiteral("error the folder does not belong to this user");
  }
  const int fd = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    ::close(dir);
    return error == EEXIST ? QStringLiteral("error the file exists already")
                           : QStringLiteral("error cannot create the file: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
  }
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  const bool written = done == bytes.size() && ::close(fd) == 0;
  if (!written) ::unlinkat(dir, name.constData(), 0);
  ::close(dir);
  return written ? QStringLiteral("ok") : QStringLiteral("error cannot save");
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
  QByteArray png;
  QBuffer buffer(&png);
  if (picture.isNull() || !buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) {
    return QStringLiteral("error cannot save");
  }
  return writeNewFile(path, png);
}

// Only a socket of this user that nobody listens on any more may be replaced.
QString clearStaleSocket(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(name.constData(), &st) != 0) {
    return errno == ENOENT ? QString() : QString::fromLocal8Bit(std::strerror(errno));
  }
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return QStringLiteral("the path exists and is not a socket of this user; it is left alone");
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path) return QStringLiteral("the path is too long");
  std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool listened = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const int error = errno;
  if (probe >= 0) ::close(probe);
  if (listened || error != ECONNREFUSED) return QStringLiteral("another program listens on the path");
  if (::unlink(name.constData()) != 0 && errno != ENOENT) return QString::fromLocal8Bit(std::strerror(errno));
  return {};
}

}  // namespace

UiInspectServer::UiInspectServer(QObject* parent) : QObject(parent) {}

bool UiInspectServer::listen(const QString& path, QString* error) {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (const QString refusal = clearStaleSocket(path); !refusal.isEmpty()) {
    if (error) *error = refusal;
    return false;
  }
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
    // Qt reads no more than this ahead, so a line without its end cannot grow memory.
    socket->setReadBufferSize(kMaxRequestLine + 1);
    connect(socket, &QLocalSocket::readyRead, socket, [socket] {
      while (socket->state() == QLocalSocket::ConnectedState) {
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() <= kMaxRequestLine) return;
          socket->write("error request too long\n");
          socket->disconnectFromServer();
          return;
        }
        const QByteArray line = socket->readLine(kMaxRequestLine + 1);
        if (!line.endsWith('\n')) {
          socket->write("error request too long\n");
          socket->disconnectFromServer();
          return;
        }
        socket->write(answer(QString::fromUtf8(line.chopped(1))).toUtf8() + '\n');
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
    if (found == nullptr) {
      const std::optional<DrawnControl> row = drawnNamed(argument);
      if (!row) return QStringLiteral("none");
      QStringList texts;
      appendLabels(row->node, &texts);
      return verb == QStringLiteral("find") ? where(*row) : QStringLiteral("ok ") + texts.join(QStringLiteral(" | "));
    }
    return verb == QStringLiteral("find") ? where(found) : QStringLiteral("ok ") + textsUnder(found);
  }
  if (verb == QStringLiteral("state")) {
    QWidget* found = nullptr;
    for (QWidget* w : visibleWidgets()) {
      if (w->objectName() == argument || w->accessibleName() == argument) found = w;
    }
    // A drawn row takes clicks when its view does.
    if (found == nullptr) {
      if (const std::optional<DrawnControl> row = drawnNamed(argument)) found = row->view;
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
    if (found == nullptr) {
      std::optional<DrawnControl> row;
      for (const DrawnControl& c : drawnControls()) {
        if (c.node.label.simplified() == argument) row = c;
      }
      if (row) return where(*row);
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
    for (const DrawnControl& c : drawnControls()) {
      if (!c.node.identifier.isEmpty() && c.node.identifier.startsWith(argument)) names.append(c.node.identifier);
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
