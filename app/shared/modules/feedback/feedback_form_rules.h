// The feedback form's rules that do not depend on a widget: which screenshot
// formats and sizes a pick keeps, how the caption names them, and whether the
// manager takes a log file.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace app {

// The manager's extensions lower-cased without one leading ".", kept when they name
// an image format, in the manager's order; png, jpg, jpeg, webp when none is left.
QStringList allowedImageExts(const QStringList& managerExtensions);

// "5 MB" in English, "5MB" in Chinese; one decimal when not whole ("9.5 MB").
QString maxSizeLabel(qint64 maxBytes, bool english);

// PNG/JPG in Chinese; "PNG", "PNG and JPG", "PNG, JPG, and WEBP" in English.
QString formatsLabel(const QStringList& exts, bool english);

// An empty list allows the log upload; otherwise an entry must be "txt" in any case.
bool managerTakesLogFiles(const QStringList& managerExtensions);

// The text after the last "." of the whole path, lower-cased; empty without one.
QString pickedExtension(const QString& path);

struct PickFilterResult {
  QStringList kept;
  bool hadUnsupported = false;
  bool hadTooLarge = false;
};

// Keeps each path whose extension is allowed and whose size (from a stat) is at
// most maxBytes, in order.
PickFilterResult filterPickedImages(const QStringList& paths, const QStringList& allowed, qint64 maxBytes);

// User-perceived characters of the description.
inline constexpr int kDescriptionLimit = 500;
int descriptionLength(const QString& text);
// `text` cut to at most `limit` user-perceived characters.
QString cutToCharacters(const QString& text, int limit);

}  // namespace app
