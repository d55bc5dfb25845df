/*
 * Keeps a JSON object in memory and passes whole copies of its state to a writer. Each effective
 * change raises generation_ and queues handOff(), which submits the contents with that number. The
 * writer's report comes back to onWritten(), which raises onFile_ and wakes the fileReached()
 * waiters. flush() and close() skip the queue and submit directly. Without a writer the same calls
 * work on memory alone.
 */
#include "app/shared/common/storage/key_value_store.h"

#include <QDir>
#include <QPointer>
#include <cmath>

#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/common/storage/storage_log.h"
#include "app/shared/common/storage/store_file.h"
#include "app/shared/common/storage/store_writer.h"

namespace app {

std::unique_ptr<KeyValueStore> KeyValueStore::open(const QString& folder, const QString& fileName) {
  const QString path = QDir(folder).filePath(fileName);
  if (!QDir().mkpath(folder)) {
    qCWarning(lcStorage).noquote() << "key-value store: cannot create" << folder
                                   << "; the store is kept in memory for this run";
    return std::unique_ptr<KeyValueStore>(new KeyValueStore(path, {}, false));
  }
  // Runs before the constructor creates the writer, so a temporary file of this store's own writes
  // cannot be among those removed.
  if (const int removed = removeInterruptedWrites(path); removed > 0) {
    qCInfo(lcStorage).noquote() << "key-value store: removed" << removed << "file(s) of an interrupted write";
  }
  StoreFileLoad load = loadStoreFile(path);
  switch (load.kind) {
    case StoreFileLoad::Kind::loaded:
    case StoreFileLoad::Kind::missing:
      break;
    case StoreFileLoad::Kind::setAside:
      qCWarning(lcStorage).noquote() << "key-value store:" << path << load.problem << "; kept as"
                                     << load.setAsidePath << "and starting empty";
      break;
    case StoreFileLoad::Kind::stuck:
      qCWarning(lcStorage).noquote() << "key-value store:" << path << load.problem
                                     << "and cannot be moved aside; starting empty without writing it";
      break;
  }
  return std::unique_ptr<KeyValueStore>(new KeyValueStore(path, std::move(load.contents), load.writable()));
}

std::unique_ptr<KeyValueStore> KeyValueStore::inMemory() {
  return std::unique_ptr<KeyValueStore>(new KeyValueStore({}, {}, false));
}

KeyValueStore::KeyValueStore(QString path, QJsonObject contents, bool writable)
    : path_(std::move(path)), contents_(std::move(contents)) {
  if (writable) {
    writer_ = std::make_unique<StoreWriter>(path_);
    // The bool of the signal is ignored: a write counts as finished whatever it says, so waiters
    // do not hang on a failure.
    connect(writer_.get(), &StoreWriter::written, this,
            [this](quint64 generation, bool) { onWritten(generation); });
  }
}

KeyValueStore::~KeyValueStore() { close(); }

std::optional<QString> KeyValueStore::text(const QString& key) const {
  const QJsonValue v = contents_.value(key);
  return v.isString() ? std::optional(v.toString()) : std::nullopt;
}

std::optional<bool> KeyValueStore::boolean(const QString& key) const {
  const QJsonValue v = contents_.value(key);
  return v.isBool() ? std::optional(v.toBool()) : std::nullopt;
}

std::optional<qint64> KeyValueStore::integer(const QString& key) const {
  const QJsonValue v = contents_.value(key);
  if (!v.isDouble()) {
    return std::nullopt;
  }
  const double d = v.toDouble();
  // Doubles hold whole numbers exactly up to 2^53, about 9.007e15, and the limit stays just below
  // that. So 3.0 reads as 3, while 3.5 and 1e16 read as nothing.
  if (std::trunc(d) != d || std::abs(d) > 9.0e15) {
    return std::nullopt;
  }
  return v.toInteger();
}

std::optional<QJsonArray> KeyValueStore::list(const QString& key) const {
  const QJsonValue v = contents_.value(key);
  return v.isArray() ? std::optional(v.toArray()) : std::nullopt;
}

std::optional<QJsonObject> KeyValueStore::object(const QString& key) const {
  const QJsonValue v = contents_.value(key);
  return v.isObject() ? std::optional(v.toObject()) : std::nullopt;
}

void KeyValueStore::set(const QString& key, const QJsonValue& value) {
  // The sign-in tokens belong in protected storage; this file is plain text.
  if (storage_keys::isTokenKey(key)) {
    qCWarning(lcStorage).noquote() << "key-value store: refused to write" << key << "to the plain file";
    return;
  }
  // Going through remove() means that an undefined value for an absent key makes no change and
  // causes no write.
  if (value.isUndefined()) {
    remove(key);
    return;
  }
  contents_.insert(key, value);
  changed();
}

void KeyValueStore::remove(const QString& key) {
  if (!contents_.contains(key)) {
    return;
  }
  contents_.remove(key);
  changed();
}

void KeyValueStore::changed() {
  ++generation_;
  // handOffQueued_ merges changes: three set() calls in one turn take generation_ from 4 to 7 but
  // queue a single handOff(), which submits once with number 7.
  if (!writer_ || handOffQueued_) {
    return;
  }
  handOffQueued_ = true;
  QMetaObject::invokeMethod(this, &KeyValueStore::handOff, Qt::QueuedConnection);
}

void KeyValueStore::handOff() {
  // Cleared first, so that the next change can queue a new call. There is nothing to submit when
  // close() has dropped the writer or flush() has already sent this generation.
  handOffQueued_ = false;
  if (!writer_ || submitted_ == generation_) {
    return;
  }
  submitted_ = generation_;
  writer_->submit(contents_, generation_);
}

void KeyValueStore::onWritten(quint64 generation) {
  // onFile_ only rises, so a late report of an older generation cannot undo progress.
  if (generation > onFile_) {
    onFile_ = generation;
  }
  emit fileCaughtUp();
  caughtUp_.wakeAll();
}

QCoro::Task<> KeyValueStore::fileReached() {
  // The target is fixed here, so changes made during the wait do not prolong it. A wake-up may
  // belong to an older generation, hence the loop; alive is tested before any member because the
  // store may be destroyed while this is suspended.
  const std::uint64_t target = generation_;
  const QPointer<KeyValueStore> alive(this);
  while (alive && writer_ && onFile_ < target) {
    auto caughtUp = caughtUp_.next();
    co_await caughtUp;
  }
}

void KeyValueStore::flush() {
  if (!writer_) {
    return;
  }
  // A queued handOff() may not have run yet, so the newest state is submitted here; that call
  // later finds submitted_ equal to generation_ and does nothing.
  if (submitted_ != generation_) {
    submitted_ = generation_;
    writer_->submit(contents_, generation_);
  }
  writer_->drain();
}

void KeyValueStore::close() {
  if (!writer_) {
    return;
  }
  flush();
  // The count must be saved before the writer is destroyed, because fileWrites() answers from it
  // afterwards.
  writesBeforeClose_ = writer_->writeCount();
  writer_.reset();
  onFile_ = generation_;
  emit fileCaughtUp();
  caughtUp_.wakeAll();
}

std::uint64_t KeyValueStore::fileWrites() const {
  return writer_ ? writer_->writeCount() : writesBeforeClose_;
}

}  // namespace app
