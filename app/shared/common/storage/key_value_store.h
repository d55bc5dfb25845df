#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/kit/wake_list.h"

namespace app {

class StoreWriter;

// The application's one key-value store: a JSON object in memory, kept in one file.
// Reads come from memory. A change is visible to the next read at once and reaches
// the file later, on a writer thread, in the order made; changes made in one turn of
// the event loop become one write. Runs on the event loop's thread only.
class KeyValueStore : public QObject {
  Q_OBJECT

 public:
  // Opens (creating the folder) the store file `fileName` in `folder`. Never fails: a
  // store that cannot keep its file still works in memory for this run.
  static std::unique_ptr<KeyValueStore> open(const QString& folder,
                                             const QString& fileName = QStringLiteral("app_store.json"));
  // A store that never touches a file.
  static std::unique_ptr<KeyValueStore> inMemory();

  ~KeyValueStore() override;  // close()

  // The stored value; QJsonValue::Undefined when absent.
  QJsonValue value(const QString& key) const { return contents_.value(key); }
  bool contains(const QString& key) const { return contents_.contains(key); }
  QStringList keys() const { return contents_.keys(); }
  const QJsonObject& contents() const { return contents_; }

  // Typed reads: nothing when the key is absent or holds another type.
  std::optional<QString> text(const QString& key) const;
  std::optional<bool> boolean(const QString& key) const;
  std::optional<qint64> integer(const QString& key) const;  // whole JSON numbers only
  std::optional<QJsonArray> list(const QString& key) const;
  std::optional<QJsonObject> object(const QString& key) const;

  void set(const QString& key, const QJsonValue& value);
  void remove(const QString& key);

  // Completes once every change made so far has been written to the file (or the
  // write failed, or the store has no file).
  QCoro::Task<> fileReached();

  // Writes whatever is waiting and blocks until it is on disk (the application is quitting).
  void flush();
  // flush(), then stops writing: later changes stay in memory only.
  void close();

  QString filePath() const { return path_; }
  bool hasFile() const { return writer_ != nullptr; }
  // File writes made so far (for measuring how changes are coalesced).
  std::uint64_t fileWrites() const;

 signals:
  void fileCaughtUp();

 private:
  KeyValueStore(QString path, QJsonObject contents, bool writable);
  void changed();
  void handOff();
  void onWritten(quint64 generation);

  QString path_;
  QJsonObject contents_;
  std::unique_ptr<StoreWriter> writer_;
  std::uint64_t generation_ = 0;   // changes made
  std::uint64_t submitted_ = 0;    // changes handed to the writer
  std::uint64_t onFile_ = 0;       // changes the writer finished with
  bool handOffQueued_ = false;
  kit::WakeList caughtUp_;  // fileReached() waiters
  std::uint64_t writesBeforeClose_ = 0;
};

}  // namespace app
