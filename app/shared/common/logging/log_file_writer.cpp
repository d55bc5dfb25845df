#include "app/shared/common/logging/log_file_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/shared/common/logging/log_files.h"

namespace app {

namespace {

// The daily files name the account, its manager and its devices: owner only.
constexpr QFile::Permissions kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kPrivateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// The log root and every folder below it down to `folder`, each made owner-only;
// the root's parent is the application's data folder and keeps the usual mode.
bool makePrivateFolders(const QString& logRoot, const QString& folder) {
  const QDir root(logRoot);
  if (!root.exists() && !QDir().mkpath(QFileInfo(logRoot).absolutePath())) {
    return false;
  }
  QString path = root.absolutePath();
  const QStringList below = root.relativeFilePath(folder).split(u'/', Qt::SkipEmptyParts);
  for (qsizetype i = -1; i < below.size(); ++i) {
    if (i >= 0) {
      path += u'/' + below[i];
    }
    // Made meanwhile by another writer (the tunnel plug-in logs into the same root) is fine.
    if (!QFileInfo(path).isDir() && !QDir().mkdir(path, kPrivateFolder) && !QFileInfo(path).isDir()) {
      return false;
    }
  }
  return true;
}

}  // namespace

LogFileWriter::LogFileWriter(QString logRoot) : logRoot_(std::move(logRoot)), thread_([this] { run(); }) {}

LogFileWriter::~LogFileWriter() {
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  queueChanged_.notify_all();
  thread_.join();
}

void LogFileWriter::setGate(bool enabled, const QString& account) {
  std::lock_guard lock(gateMutex_);
  gateEnabled_ = enabled;
  gateAccount_ = account;
}

void LogFileWriter::append(FileLogLine line) {
  post([this, line = std::move(line)] { write(line); });
}

void LogFileWriter::post(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(queueMutex_);
    jobs_.push_back(std::move(job));
    wake = sleeping_;
  }
  // Waking a sleeping thread is a system call; a thread that is awake sees the job.
  if (wake) {
    queueChanged_.notify_one();
  }
}

void LogFileWriter::waitIdle() {
  std::unique_lock lock(queueMutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void LogFileWriter::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(queueMutex_);
      if (jobs_.empty() && !stopping_) {
        // Lines come in bursts: look again for a moment before going to sleep, so a
        // burst costs its logger one wake-up instead of one per line.
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + kLinger;
        while (std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
          std::lock_guard peek(queueMutex_);
          if (!jobs_.empty() || stopping_) {
            break;
          }
        }
        lock.lock();
      }
      sleeping_ = true;
      queueChanged_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      sleeping_ = false;
      if (jobs_.empty()) {
        break;  // stopping, and everything queued has run
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
    }
    job();
    {
      std::lock_guard lock(queueMutex_);
      busy_ = false;
      if (jobs_.empty()) {
        idle_.notify_all();
      }
    }
  }
  // The file object belongs to this thread.
  file_.reset();
}

bool LogFileWriter::gateOpenFor(const QString& account) {
  std::lock_guard lock(gateMutex_);
  return gateEnabled_ && gateAccount_ == account;
}

std::optional<QString> LogFileWriter::prepareAccountFolder(const QString& account, bool* existed) {
  if (account.isEmpty()) {
    return std::nullopt;
  }
  const QString accounts = logRoot_ + QStringLiteral("/accounts");
  const QString folder = logAccountFolder(logRoot_, account);
  if (isSymbolicLink(accounts) || isSymbolicLink(folder)) {
    return std::nullopt;
  }
  const bool was = QFileInfo(folder).isDir();
  if (existed != nullptr) {
    *existed = was;
  }
  if (!was && !makePrivateFolders(logRoot_, folder)) {
    return std::nullopt;
  }
  return folder;
}

std::optional<QString> LogFileWriter::ensureDayFile(const QString& account, const QDate& date) {
  const auto folder = prepareAccountFolder(account);
  if (!folder) {
    return std::nullopt;
  }
  const QString path = *folder + u'/' + logFileName(date);
  if (isSymbolicLink(path)) {
    return std::nullopt;
  }
  if (!QFileInfo::exists(path)) {
    QFile created(path);
    if (!created.open(QIODevice::WriteOnly | QIODevice::Append, kPrivateFile)) {
      return std::nullopt;
    }
  }
  return path;
}

bool LogFileWriter::openFor(const QString& account, const QDate& date) {
  // Kept only while its path still names a file: once the file or its folder is
  // removed from outside, lines written to the open handle would reach nobody.
  if (file_ && file_->isOpen() && fileAccount_ == account && fileDate_ == date &&
      QFileInfo(file_->fileName()).isFile()) {
    return true;
  }
  file_.reset();
  const auto path = ensureDayFile(account, date);
  if (!path) {
    return false;
  }
  auto file = std::make_unique<QFile>(*path);
  if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
    return false;
  }
  file_ = std::move(file);
  fileAccount_ = account;
  fileDate_ = date;
  return true;
}

void LogFileWriter::write(const FileLogLine& line) {
  if (!gateOpenFor(line.account)) {
    return;
  }
  const bool info = line.label == u"INFO";
  if (info && shouldSkipNoisyFileLog(line.text)) {
    return;
  }
  if (duplicates_.shouldSkip(line.label, line.fileTag, line.text, line.createdAtMs)) {
    return;
  }
  if (!openFor(line.account, line.writeDate)) {
    return;
  }
  QString text;
  text.reserve(line.timeText.size() + line.label.size() + line.fileTag.size() + line.text.size() + 8);
  text.append(line.timeText).append(QStringLiteral(" [")).append(line.label).append(QStringLiteral("] ["));
  text.append(line.fileTag).append(QStringLiteral("] ")).append(line.text).append(u'\n');
  const QByteArray bytes = text.toUtf8();

  std::lock_guard lock(gateMutex_);
  if (!gateEnabled_ || gateAccount_ != line.account) {
    return;
  }
  if (file_->write(bytes) != bytes.size() || !file_->flush()) {
    // A broken file is reopened for the next line.
    file_.reset();
  }
}

}  // namespace app
