/*
 * Turns snapshots handed in by submit() into file writes on a second thread. The mutex guards a
 * single waiting slot and the two flags beside it. run() empties the slot, writes with the mutex
 * released and queues `written` back to the object's own thread. drain() and the destructor both
 * rely on that loop to write a snapshot still waiting before they return.
 */
#include "app/shared/common/storage/store_writer.h"

#include <QJsonDocument>
#include <QSaveFile>

#include "app/shared/common/storage/storage_log.h"

namespace app {

StoreWriter::StoreWriter(QString path) : path_(std::move(path)) {
  thread_ = std::thread([this] { run(); });
}

StoreWriter::~StoreWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void StoreWriter::submit(QJsonObject contents, std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    // Overwrites a snapshot still waiting: if 5 waits when 6 arrives, 5 is never written and gets
    // no `written`, so 6 has to count for both.
    pending_.emplace(std::move(contents), generation);
  }
  wake_.notify_one();
}

void StoreWriter::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !pending_ && !busy_; });
}

void StoreWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    if (!pending_) {
      return;  // stopping with nothing left to write
    }
    auto [contents, generation] = std::move(*pending_);
    pending_.reset();
    // Set under the same lock that emptied the slot; otherwise drain() could find nothing pending
    // and return before this write began.
    busy_ = true;
    lock.unlock();

    const bool ok = writeFile(contents);
    contents = QJsonObject();  // let the event loop's copy stop sharing before it changes again
    ++writes_;
    QMetaObject::invokeMethod(
        this, [this, generation, ok] { emit written(generation, ok); }, Qt::QueuedConnection);

    lock.lock();
    busy_ = false;
    if (!pending_) {
      idle_.notify_all();
    }
  }
}

bool StoreWriter::writeFile(const QJsonObject& contents) {
  const QByteArray bytes = QJsonDocument(contents).toJson(QJsonDocument::Compact);
  QSaveFile file(path_);
  bool ok = file.open(QIODevice::WriteOnly);
  if (ok) {
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ok = file.write(bytes) == bytes.size();
    ok = ok ? file.commit() : (file.cancelWriting(), false);
  }
  // One line when writing starts failing and one when it works again, not one per change.
  if (!ok && !lastFailed_) {
    qCWarning(lcStorage).noquote() << "key-value store: cannot write" << path_ << ":" << file.errorString()
                                   << "(changes stay in memory for this run)";
  } else if (ok && lastFailed_) {
    qCInfo(lcStorage).noquote() << "key-value store: writing" << path_ << "works again";
  }
  lastFailed_ = !ok;
  return ok;
}

}  // namespace app
