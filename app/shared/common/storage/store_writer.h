#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace app {

// Writes snapshots of the store to its file on a thread of its own. Only the newest
// snapshot waiting is written, so a burst of changes becomes one write; each write
// replaces the file atomically. Lives on the event loop's thread; `written` is
// emitted there.
class StoreWriter : public QObject {
  Q_OBJECT

 public:
  explicit StoreWriter(QString path);
  ~StoreWriter() override;  // writes what is waiting, then stops the thread

  // Hands over the contents as of change number `generation` (rising).
  void submit(QJsonObject contents, std::uint64_t generation);
  // Blocks until every submitted snapshot is on disk (or failed). For closing.
  void drain();

  const QString& path() const { return path_; }
  // Completed file writes (successful or not) since construction.
  std::uint64_t writeCount() const { return writes_.load(); }

 signals:
  // Change `generation` reached the file (`ok`) or failed to.
  void written(quint64 generation, bool ok);

 private:
  void run();
  bool writeFile(const QJsonObject& contents);

  QString path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<std::pair<QJsonObject, std::uint64_t>> pending_;
  bool busy_ = false;
  bool stopping_ = false;
  bool lastFailed_ = false;  // touched only by the thread
  std::atomic<std::uint64_t> writes_{0};
  std::thread thread_;
};

}  // namespace app
