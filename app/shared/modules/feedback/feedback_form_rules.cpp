/*
 * Holds the rules of the feedback form as free functions without shared state: which images may be
 * attached, how the limits are worded and how long a description is. allowedImageExts() turns the
 * manager's list into the lower-case form that filterPickedImages() compares against.
 */
#include "app/shared/modules/feedback/feedback_form_rules.h"

#include <QFileInfo>

#include "app/shared/common/widgets/graphemes.h"

namespace app {

QStringList allowedImageExts(const QStringList& managerExtensions) {
  static const QStringList images{"png", "jpg", "jpeg", "webp", "gif", "bmp", "heic", "heif"};
  QStringList allowed;
  // Entries are normalised before comparing, so ".JPG", "jpg" and "txt" together give just "jpg".
  for (const QString& entry : managerExtensions) {
    QString ext = entry.toLower();
    if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
    if (images.contains(ext) && !allowed.contains(ext)) allowed << ext;
  }
  // Reached when the manager names no known image type, including an empty list.
  if (allowed.isEmpty()) allowed = QStringList{"png", "jpg", "jpeg", "webp"};
  return allowed;
}

QString maxSizeLabel(qint64 maxBytes, bool english) {
  const double mb = static_cast<double>(maxBytes) / 1048576.0;
  // Tested on the bytes: 5242880 gives "5", 1572864 gives "1.5", and one byte over 1 MB gives
  // "1.0".
  const bool whole = maxBytes % 1048576 == 0;
  const QString number = whole ? QString::number(maxBytes / 1048576) : QString::number(mb, 'f', 1);
  return number + (english ? QStringLiteral(" MB") : QStringLiteral("MB"));
}

QString formatsLabel(const QStringList& exts, bool english) {
  QStringList upper;
  for (const QString& ext : exts) upper << ext.toUpper();
  if (!english) return upper.join(QLatin1Char('/'));
  // Covers none and one; from three on the result reads like "PNG, JPG, and GIF".
  if (upper.size() <= 1) return upper.join(QString());
  if (upper.size() == 2) return upper[0] + QStringLiteral(" and ") + upper[1];
  return upper.mid(0, upper.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(", and ") + upper.last();
}

bool managerTakesLogFiles(const QStringList& managerExtensions) {
  // An empty list counts as no restriction.
  if (managerExtensions.isEmpty()) return true;
  for (const QString& entry : managerExtensions)
    if (entry.compare(QLatin1String("txt"), Qt::CaseInsensitive) == 0) return true;
  return false;
}

QString pickedExtension(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : path.mid(dot + 1).toLower();
}

PickFilterResult filterPickedImages(const QStringList& paths, const QStringList& allowed, qint64 maxBytes) {
  PickFilterResult result;
  for (const QString& path : paths) {
    // The format is tested first, so an oversized file of a wrong type sets only hadUnsupported.
    if (!allowed.contains(pickedExtension(path))) {
      result.hadUnsupported = true;
      continue;
    }
    // A file of exactly maxBytes is kept.
    if (QFileInfo(path).size() > maxBytes) {
      result.hadTooLarge = true;
      continue;
    }
    result.kept << path;
  }
  return result;
}

int descriptionLength(const QString& text) { return static_cast<int>(common::graphemesOf(text).size()); }

// Cuts between graphemes, the unit descriptionLength() counts, so a combined emoji is not split.
QString cutToCharacters(const QString& text, int limit) {
  const QStringList characters = common::graphemesOf(text);
  if (characters.size() <= limit) return text;
  return characters.mid(0, limit).join(QString());
}

}  // namespace app
