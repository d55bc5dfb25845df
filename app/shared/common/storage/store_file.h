#pragma once

#include <QJsonObject>
#include <QString>

namespace app {

// What opening the store's file found.
struct StoreFileLoad {
  enum class Kind {
    loaded,    // a JSON object was read
    missing,   // no file yet: start empty
    setAside,  // unreadable or malformed: moved to `setAsidePath`, start empty
    stuck,     // unreadable or malformed and could not be moved: start empty, never write
  };
  Kind kind = Kind::missing;
  QJsonObject contents;
  QString setAsidePath;
  QString problem;  // why the file was not used, for the log

  // Whether the store may write its file this run.
  bool writable() const { return kind != Kind::stuck; }
};

// The largest store file read; the store holds a few settings and lists.
inline constexpr qint64 kMaxStoreFileBytes = 16 * 1024 * 1024;

// Reads the store file at `path`, never following a link and only a regular file
// of at most kMaxStoreFileBytes. A file that cannot be read or holds no JSON object
// is renamed to a free name beside it (never over another file) so that nothing the
// user had is lost when the store starts over; that copy is the owner's alone and
// keeps no token value (one too large to look through is not kept). A link, FIFO,
// device or folder at the path is set aside by name, and neither it nor what it
// points to is opened or changed.
StoreFileLoad loadStoreFile(const QString& path);

// The first of "<path>.unreadable-1", "-2", ... that names no file.
QString freeSetAsidePath(const QString& path);

// `text` with the values of the two token keys emptied (also a value the file was
// cut inside).
QByteArray withoutTokenValues(const QByteArray& text);

// Removes the temporary files a write of `path` left when the process was killed
// mid-write ("<name>.XXXXXX"); how many were removed.
int removeInterruptedWrites(const QString& path);

}  // namespace app
