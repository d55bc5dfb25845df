#include "runner/ui_inspect/ui_inspect_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QComboBox>
#include <QLayout>
#include <QPlainTextEdit>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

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
    for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value}) {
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

// A box of `w`'s own coordinates on the screen, in the pixels the pointer moves in:
// Qt's coordinates are scaled by the screen's factor (QT_SCALE_FACTOR) round the
// screen's origin, the pointer's are not.
QString onScreen(const QWidget* w, const QRect& box) {
  const QPoint topLeft = w->mapToGlobal(box.topLeft());
  const QScreen* screen = w->screen();
  const qreal factor = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  const QPoint origin = screen != nullptr ? screen->geometry().topLeft() : QPoint();
  const QPoint native = origin + (topLeft - origin) * factor;
  return QStringLiteral("ok %1 %2 %3 %4")
      .arg(native.x())
      .arg(native.y())
      .arg(qRound(box.width() * factor))
      .arg(qRound(box.height() * factor));
}

QString where(const QWidget* w) { return onScreen(w, w->rect()); }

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

QString where(const DrawnControl& c) { return onScreen(c.view, c.node.rect); }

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

// A control's identifier ("login.code.get.button") is its object name, as the kit sets
// it (app/component_kit/core/accessibility.h); a kit part without one keeps its key
// ("mbutton-set-item-0"). The accessible name is what a user reads, never looked up.
QString identifier(const QWidget* w) { return w->objectName(); }

// What a fault names a control by: its identifier, else its kind within the nearest
// identified ancestor ("QLabel@login.page").
QString idOf(const QWidget* w) {
  if (!identifier(w).isEmpty()) return identifier(w);
  for (const QWidget* up = w->parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (!up->objectName().isEmpty()) {
      return QStringLiteral("%1@%2").arg(QString::fromLatin1(w->metaObject()->className()), up->objectName());
    }
  }
  return QString::fromLatin1(w->metaObject()->className());
}

QString plain(const QString& text) {
  if (!text.contains(QLatin1Char('<'))) return text.simplified();
  return QTextDocumentFragment::fromHtml(text).toPlainText().simplified();
}

// Every text a user meets on the control: what it shows, a field's hint, its tool tip
// and what it tells assistive tools.
QStringList textsOf(const QWidget* w) {
  QStringList out{plain(ownText(w)), plain(w->toolTip()), w->accessibleDescription().simplified()};
  if (const auto* edit = qobject_cast<const QLineEdit*>(w)) out.append(edit->placeholderText().simplified());
  if (const auto* edit = qobject_cast<const QTextEdit*>(w)) out.append(edit->placeholderText().simplified());
  if (const auto* edit = qobject_cast<const QPlainTextEdit*>(w)) out.append(edit->placeholderText().simplified());
  if (const auto* box = qobject_cast<const QComboBox*>(w)) out.append(box->currentText().simplified());
  if (w->isWindow()) out.append(w->windowTitle().simplified());
  out.removeAll(QString());
  return out;
}

// A control a user reads or works: something that shows a text or takes input.
bool isControl(const QWidget* w) {
  if (w->isWindow() || w->objectName() == QStringLiteral("kit-focus-ring")) return false;
  if (qobject_cast<const QAbstractScrollArea*>(w) != nullptr) return false;  // a frame round its content
  if (const auto* label = qobject_cast<const QLabel*>(w)) return !label->text().trimmed().isEmpty();
  return qobject_cast<const QAbstractButton*>(w) != nullptr || qobject_cast<const QLineEdit*>(w) != nullptr ||
         qobject_cast<const QComboBox*>(w) != nullptr || qobject_cast<const QAbstractSlider*>(w) != nullptr ||
         w->focusPolicy() != Qt::NoFocus;
}

bool isScrollViewport(const QWidget* w) {
  const QWidget* parent = w->parentWidget();
  const auto* area = parent ? qobject_cast<const QAbstractScrollArea*>(parent) : nullptr;
  return area != nullptr && area->viewport() == w;
}

QRect inWindow(const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

bool isToast(const QWidget* w);

// Cut when an ancestor up to the window (or up to the content of a scroll area,
// which scrolling shows) does not hold the whole control.
bool isCut(const QWidget* w) {
  // A toast slides in from beyond the window's edge and out again: where it is
  // is its motion; what it holds is judged within it.
  if (isToast(w)) return false;
  const QRect box = inWindow(w);
  for (const QWidget* up = w->parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (isScrollViewport(up)) return false;
    if (!inWindow(up).contains(box)) return true;
    if (up->isWindow() || isToast(up)) break;
  }
  return false;
}

// A widget placed by hand over its whole parent: a layer such as a dialog's backdrop,
// whose controls sit over the page's on purpose.
bool isLayer(const QWidget* w) {
  const QWidget* parent = w->parentWidget();
  if (parent == nullptr || (parent->layout() != nullptr && parent->layout()->indexOf(w) >= 0)) return false;
  return w->geometry().contains(parent->rect());
}

// A toast lies over the page on purpose and goes by itself.
bool isToast(const QWidget* w) { return identifier(w).contains(QStringLiteral("toast")); }

bool crossesLayer(const QWidget* from, const QWidget* ancestor) {
  for (const QWidget* w = from; w != nullptr && w != ancestor; w = w->parentWidget()) {
    if (isLayer(w) || isToast(w)) return true;
  }
  return false;
}

const QWidget* commonAncestor(const QWidget* a, const QWidget* b) {
  for (const QWidget* up = a; up != nullptr; up = up->parentWidget()) {
    if (up == b || up->isAncestorOf(b)) return up;
  }
  return nullptr;
}

// The word a screen reader says for the role of `a`, or nothing for a role it does
// not name (a bare client area, a pane, a group: Qt's role of a plain widget).
QString roleName(QAccessibleInterface* a) {
  switch (a->role()) {
    case QAccessible::Button:
      return a->state().checkable ? QStringLiteral("switch") : QStringLiteral("button");
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
      return QStringLiteral("menu-button");
    case QAccessible::CheckBox:
      return QStringLiteral("check-box");
    case QAccessible::RadioButton:
      return QStringLiteral("radio-button");
    case QAccessible::Link:
      return QStringLiteral("link");
    case QAccessible::PageTab:
      return QStringLiteral("tab");
    case QAccessible::EditableText:
      return QStringLiteral("text-field");
    case QAccessible::ComboBox:
      return QStringLiteral("combo-box");
    case QAccessible::MenuItem:
      return QStringLiteral("menu-item");
    case QAccessible::PopupMenu:
      return QStringLiteral("menu");
    case QAccessible::List:
      return QStringLiteral("list");
    case QAccessible::ListItem:
      return QStringLiteral("list-item");
    case QAccessible::Dialog:
      return QStringLiteral("dialog");
    case QAccessible::StaticText:
      return QStringLiteral("text");
    case QAccessible::Slider:
      return QStringLiteral("slider");
    case QAccessible::SpinBox:
      return QStringLiteral("spin-box");
    case QAccessible::ScrollBar:
      return QStringLiteral("scroll-bar");
    case QAccessible::ProgressBar:
      return QStringLiteral("progress-bar");
    case QAccessible::Table:
    case QAccessible::Tree:
      return QStringLiteral("table");
    case QAccessible::Cell:
    case QAccessible::TreeItem:
    case QAccessible::Row:
      return QStringLiteral("cell");
    default:
      return {};
  }
}

// Roles a user works (and so must hear named), focusable or not: the title bar's
// buttons take the keyboard through the page's own step order.
bool isWorked(QAccessibleInterface* a) {
  switch (a->role()) {
    case QAccessible::Button:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::Link:
    case QAccessible::PageTab:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::MenuItem:
    case QAccessible::Dialog:
      return true;
    default:
      return false;
  }
}

// A name shaped like an identifier: three or more dotted lower-case words
// ("login.code.input"); a host name a user typed may have two.
bool isIdentifierShaped(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z_-]*(\\.[a-z][A-Za-z0-9_-]*){2,}$"));
  return pattern.match(name).hasMatch();
}

QWidget* widgetOf(QAccessibleInterface* a) {
  QObject* o = a->object();
  return o != nullptr && o->isWidgetType() ? static_cast<QWidget*>(o) : nullptr;
}

// What a fault names a node by: its widget's identifier, else its role in the nearest
// widget above it.
QString nodeId(QAccessibleInterface* a) {
  if (QWidget* w = widgetOf(a)) return idOf(w);
  for (QAccessibleInterface* up = a->parent(); up != nullptr; up = up->parent()) {
    if (QWidget* w = widgetOf(up)) return QStringLiteral("%1@%2").arg(roleName(a), idOf(w));
  }
  return roleName(a);
}

// Each shown node of the accessibility tree (what assistive tools read over AT-SPI),
// parents before children; frames that only scroll their content are passed through.
void walkShown(QAccessibleInterface* a, const std::function<void(QAccessibleInterface*)>& visit, int depth = 0) {
  if (a == nullptr || !a->isValid() || depth > 80 || a->state().invisible) return;
  if (QWidget* w = widgetOf(a); w != nullptr && !w->isWindow() && !shown(w)) return;
  visit(a);
  for (int i = 0, n = a->childCount(); i < n; ++i) walkShown(a->child(i), visit, depth + 1);
}

void forEachShownNode(const std::function<void(QAccessibleInterface*)>& visit) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible()) walkShown(QAccessible::queryAccessibleInterface(top), visit);
  }
}

// A control a user reaches (focusable, or of a role one works) but a screen reader
// cannot tell: no role it names ("role"), no name ("unnamed"), an identifier for a
// name ("idname"), or a translation key for a name ("key").
void accessibilityFaults(const QSet<QString>& tableKeys, QStringList* found) {
  QSet<QString> identifiers;
  for (QWidget* w : visibleWidgets()) {
    if (identifier(w).contains(QLatin1Char('.'))) identifiers.insert(identifier(w));
  }
  forEachShownNode([&](QAccessibleInterface* a) {
    QWidget* w = widgetOf(a);
    // A scroll frame takes the focus only to pass it to what it scrolls.
    if (w != nullptr && ((qobject_cast<const QAbstractScrollArea*>(w) != nullptr && a->role() != QAccessible::EditableText) ||
                         isScrollViewport(w))) {
      return;
    }
    if (!a->state().focusable && !isWorked(a)) return;
    const QString id = nodeId(a);
    const QString name = a->text(QAccessible::Name).simplified();
    if (roleName(a).isEmpty()) found->append(QStringLiteral("role ") + id);
    if (name.isEmpty()) {
      found->append(QStringLiteral("unnamed ") + id);
    } else if (tableKeys.contains(name)) {
      found->append(QStringLiteral("key %1 %2").arg(id, name));
    } else if (isIdentifierShaped(name) || identifiers.contains(name) || (w != nullptr && name == identifier(w))) {
      found->append(QStringLiteral("idname %1 %2").arg(id, name));
    }
  });
}

// "<role> | <name> | <description>" of the control, as a screen reader has them.
QString accessibleOf(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  if (a == nullptr) return QStringLiteral("none");
  QString role = roleName(a);
  if (role.isEmpty()) role = QStringLiteral("none");
  const QAccessible::State st = a->state();
  if (st.checkable) role += st.checked ? QStringLiteral(" checked") : QStringLiteral(" unchecked");
  if (st.selectable && st.selected) role += QStringLiteral(" selected");
  return QStringLiteral("ok %1 | %2 | %3")
      .arg(role, a->text(QAccessible::Name).simplified(), a->text(QAccessible::Description).simplified());
}

QString faults(const QSet<QString>& tableKeys) {
  QStringList found;
  accessibilityFaults(tableKeys, &found);
  QHash<QWidget*, QList<QWidget*>> controlsByWindow;
  for (QWidget* w : visibleWidgets()) {
    for (const QString& text : textsOf(w)) {
      if (tableKeys.contains(text)) found.append(QStringLiteral("key %1 %2").arg(idOf(w), text));
    }
    if (!isControl(w)) continue;
    if (isCut(w)) found.append(QStringLiteral("cut ") + idOf(w));
    controlsByWindow[w->window()].append(w);
  }
  for (const QList<QWidget*>& controls : std::as_const(controlsByWindow)) {
    for (qsizetype i = 0; i < controls.size(); ++i) {
      for (qsizetype j = i + 1; j < controls.size(); ++j) {
        const QWidget* a = controls[i];
        const QWidget* b = controls[j];
        if (a->isAncestorOf(b) || b->isAncestorOf(a) || !inWindow(a).intersects(inWindow(b))) continue;
        const QWidget* common = commonAncestor(a, b);
        if (crossesLayer(a, common) || crossesLayer(b, common)) continue;
        found.append(QStringLiteral("overlap %1 %2").arg(idOf(a), idOf(b)));
      }
    }
  }
  // A key shown as a control's text is also its name: one fault.
  found.removeDuplicates();
  return found.isEmpty() ? QStringLiteral("ok") : QStringLiteral("ok ") + found.join(QStringLiteral(" ; "));
}

// The blues the focus outlines are drawn in, also the kit's pale ring over white or grey.
bool ringBlue(QRgb pixel) {
  const int red = qRed(pixel), green = qGreen(pixel), blue = qBlue(pixel);
  return blue >= 150 && blue - red >= 30 && blue >= green;
}

// Whether `focused` paints an outline of its own round its edge: on each of its four
// sides a thin band of blue (at most 5 px deep, so a blue face is no ring) within
// 4 px of the edge, along most of the side's middle.
bool paintsOwnRing(QWidget* focused) {
  constexpr int kOutside = 4;
  constexpr int kInside = 10;
  constexpr int kBand = 5;
  QWidget* window = focused->window();
  const QRect box = inWindow(focused);
  if (box.width() < 8 || box.height() < 8) return false;
  const QRect area = box.adjusted(-kOutside, -kOutside, kOutside, kOutside).intersected(window->rect());
  const QImage image = window->grab(area).toImage();
  if (image.isNull()) return false;
  const qreal factor = image.devicePixelRatio();
  auto blueAt = [&](QPoint p) {
    const QPoint q = ((p - area.topLeft()) * factor);
    return image.rect().contains(q) && ringBlue(image.pixel(q));
  };
  // `start` on the edge, `along` the side, `in` towards the middle.
  auto sideHasBand = [&](QPoint start, QPoint along, int length, QPoint in) {
    int samples = 0, banded = 0;
    for (int t = length * 3 / 10; t <= length * 7 / 10; t += 2) {
      ++samples;
      const QPoint base = start + along * t;
      int first = -1;
      for (int d = -kOutside; d <= kInside && first < 0; ++d) {
        if (blueAt(base + in * d)) first = d;
      }
      if (first < 0 || first > kOutside) continue;
      for (int d = first + 1; d <= first + kBand; ++d) {
        if (!blueAt(base + in * d)) {
          ++banded;
          break;
        }
      }
    }
    return samples > 0 && banded * 5 >= samples * 4;
  };
  const QPoint right(1, 0), down(0, 1);
  return sideHasBand(box.topLeft(), right, box.width(), down) &&
         sideHasBand(box.bottomLeft(), right, box.width(), -down) &&
         sideHasBand(box.topLeft(), down, box.height(), right) &&
         sideHasBand(box.topRight(), down, box.height(), -right);
}

// The ring the kit draws round a focused control is a widget of its own, laid over the
// window; a control that draws no ring (and carries no "orbelanFocusRing" mark for an
// outline of its own) leaves a keyboard user lost.
QString focusState() {
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr || !shown(focused)) return QStringLiteral("none");
  const QRect box = inWindow(focused);
  // A control that draws its own outline says so with a mark.
  bool ring = focused->property("orbelanFocusRing").toBool();
  for (const QWidget* w : focused->window()->findChildren<QWidget*>(QStringLiteral("kit-focus-ring"))) {
    if (!shown(w)) continue;
    // The ring says whose it is; round the whole control, or round the part of it that
    // looks pressable, which may lie beside the part that takes the keys.
    const QRect drawn = inWindow(w);
    if (w->property("orbelanRingFor").value<QObject*>() == focused || drawn.contains(box) ||
        box.contains(drawn.center())) {
      ring = true;
    }
  }
  // Many controls paint their outline themselves when focused, unmarked.
  if (!ring) ring = paintsOwnRing(focused);
  return QStringLiteral("ok %1 %2").arg(idOf(focused), ring ? QStringLiteral("ring") : QStringLiteral("no-ring"));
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

UiInspectServer::UiInspectServer(QSet<QString> tableKeys, QObject* parent)
    : QObject(parent), tableKeys_(std::move(tableKeys)) {}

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
    // After a refusal the reply goes out, then only the sending side closes and the
    // rest is read and dropped until the peer goes: closing with its bytes unread
    // resets the connection, and a peer still writing then loses the reply.
    auto refused = std::make_shared<bool>(false);
    auto closeSendingWhenWritten = [socket] {
      if (socket->bytesToWrite() == 0) ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    connect(socket, &QLocalSocket::bytesWritten, socket, [refused, closeSendingWhenWritten] {
      if (*refused) closeSendingWhenWritten();
    });
    auto refuse = [socket, refused, closeSendingWhenWritten] {
      *refused = true;
      socket->write("error request too long\n");
      socket->flush();
      closeSendingWhenWritten();
      socket->readAll();
    };
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket, refused, refuse] {
      if (*refused) {
        socket->readAll();
        return;
      }
      while (socket->state() == QLocalSocket::ConnectedState) {
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() <= kMaxRequestLine) return;
          refuse();
          return;
        }
        const QByteArray line = socket->readLine(kMaxRequestLine + 1);
        if (!line.endsWith('\n')) {
          refuse();
          return;
        }
        socket->write(answer(QString::fromUtf8(line.chopped(1))).toUtf8() + '\n');
      }
    });
  }
}

QString UiInspectServer::answer(const QString& request) const {
  const QString verb = request.section(QLatin1Char(' '), 0, 0);
  const QString argument = request.section(QLatin1Char(' '), 1);
  if (verb == QStringLiteral("find") || verb == QStringLiteral("text") || verb == QStringLiteral("visible")) {
    QWidget* found = nullptr;
    for (QWidget* w : visibleWidgets()) {
      if (identifier(w) == argument) found = w;
    }
    if (found == nullptr) {
      const std::optional<DrawnControl> row = drawnNamed(argument);
      if (!row) return QStringLiteral("none");
      if (verb == QStringLiteral("visible")) {
        const QRect part = row->node.rect & row->view->visibleRegion().boundingRect();
        return part.isEmpty() ? QStringLiteral("none") : onScreen(row->view, part);
      }
      QStringList texts;
      appendLabels(row->node, &texts);
      return verb == QStringLiteral("find") ? where(*row) : QStringLiteral("ok ") + texts.join(QStringLiteral(" | "));
    }
    // The part not hidden by an edge it lies beyond (a menu still growing, a scrolled list).
    if (verb == QStringLiteral("visible")) return onScreen(found, found->visibleRegion().boundingRect());
    return verb == QStringLiteral("find") ? where(found) : QStringLiteral("ok ") + textsUnder(found);
  }
  if (verb == QStringLiteral("state")) {
    QWidget* found = nullptr;
    for (QWidget* w : visibleWidgets()) {
      if (identifier(w) == argument) found = w;
    }
    // A drawn row takes clicks when its view does.
    if (found == nullptr) {
      if (const std::optional<DrawnControl> row = drawnNamed(argument)) found = row->view;
    }
    if (found == nullptr) return QStringLiteral("none");
    bool enabled = found->isEnabled();
    bool checked = false;
    if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(found)) {
      enabled = enabled && !a->state().disabled;
      checked = a->state().checked;
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(found)) checked = checked || button->isChecked();
    return QStringLiteral("ok ") + (enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")) +
           (checked ? QStringLiteral(" checked") : QString());
  }
  if (verb == QStringLiteral("property")) {
    // Only the program's own marks ("orbelanState"), never a Qt property such as a
    // field's text.
    const QString name = argument.section(QLatin1Char(' '), 0, 0);
    const QString id = argument.section(QLatin1Char(' '), 1);
    if (!name.startsWith(QStringLiteral("orbelan"))) return QStringLiteral("error not a property of the program");
    QWidget* found = nullptr;
    for (QWidget* w : visibleWidgets()) {
      if (identifier(w) == id) found = w;
    }
    if (found == nullptr || !found->dynamicPropertyNames().contains(name.toUtf8())) return QStringLiteral("none");
    return QStringLiteral("ok ") + found->property(name.toUtf8().constData()).toString();
  }
  if (verb == QStringLiteral("access")) {
    QWidget* found = nullptr;
    for (QWidget* w : visibleWidgets()) {
      if (identifier(w) == argument) found = w;
    }
    return found != nullptr ? accessibleOf(found) : QStringLiteral("none");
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
      if (!identifier(w).isEmpty() && identifier(w).startsWith(argument)) names.append(identifier(w));
    }
    for (const DrawnControl& c : drawnControls()) {
      if (!c.node.identifier.isEmpty() && c.node.identifier.startsWith(argument)) names.append(c.node.identifier);
    }
    return QStringLiteral("ok ") + names.join(QLatin1Char(' '));
  }
  if (verb == QStringLiteral("shot") && !argument.isEmpty()) return shot(argument);
  if (verb == QStringLiteral("faults")) return faults(tableKeys_);
  if (verb == QStringLiteral("focus")) return focusState();
  if (verb == QStringLiteral("focusbox")) {
    QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && shown(focused) ? where(focused) : QStringLiteral("none");
  }
  if (verb == QStringLiteral("window")) {
    QWidget* top = mainWindow();
    return top ? QStringLiteral("ok %1").arg(top->winId()) : QStringLiteral("none");
  }
  return QStringLiteral("error unknown request");
}

void startUiInspectFromEnvironment(QObject* parent, QSet<QString> tableKeys) {
  const QString path = qEnvironmentVariable("ORBELAN_UI_INSPECT_SOCKET");
  if (path.isEmpty()) return;
  auto* server = new UiInspectServer(std::move(tableKeys), parent);
  QString error;
  if (!server->listen(path, &error)) {
    std::fprintf(stderr, "orbelan: no UI inspection at %s: %s\n", qPrintable(path), qPrintable(error));
    delete server;
  }
}

}  // namespace runner
