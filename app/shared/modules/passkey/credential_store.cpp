/*
 * Runs the credential table's SQL on one worker thread and brings each answer back to the thread
 * context_ lives in. Each query packs its statement into a job; run queues it, the worker takes
 * jobs in order, and the result completes the future the caller awaits. The first job opens the
 * file and brings its schema up to date. The connection belongs to the worker thread alone, while
 * the queue and the stopping flag are shared and touched only under the lock.
 */
#include "app/shared/modules/passkey/credential_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QMetaObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace app {

namespace {

// Each script moves the file one version up; a new file runs them all.
const char* const kSchemaScripts[] = {
    "CREATE TABLE IF NOT EXISTS credential ("
    " _id INTEGER PRIMARY KEY,"
    " rp_id TEXT,"
    " username TEXT,"
    " key_pair_alias TEXT UNIQUE,"
    " key_id BLOB UNIQUE,"
    " user_handle BLOB,"
    " authentication_required INTEGER,"
    " strongbox_required INTEGER,"
    " key_use_counter INTEGER DEFAULT 1);"
    "CREATE INDEX IF NOT EXISTS credential_rp_id ON credential(rp_id);"
    "CREATE INDEX IF NOT EXISTS credential_rp_id_username ON credential(rp_id, username);",
};

// The text is fetched before its length, because fetching may convert the value and change the
// byte count. NULL gives a null QString.
QString textAt(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString();
}

// The bytes are copied, as SQLite's pointer ends with the next step or finalize. SQLite returns
// null for a zero-length blob too, so that and NULL both come out empty.
QByteArray blobAt(sqlite3_stmt* statement, int column) {
  const void* blob = sqlite3_column_blob(statement, column);
  return blob ? QByteArray(static_cast<const char*>(blob), sqlite3_column_bytes(statement, column)) : QByteArray();
}

// The indexes follow the column order in kColumns; change both together.
LocalCredential rowOf(sqlite3_stmt* s) {
  LocalCredential row;
  row.id = sqlite3_column_int64(s, 0);
  row.rpId = textAt(s, 1);
  row.username = textAt(s, 2);
  row.keyPairAlias = textAt(s, 3);
  row.keyId = blobAt(s, 4);
  row.userHandle = blobAt(s, 5);
  row.authenticationRequired = sqlite3_column_int(s, 6) != 0;
  row.strongboxRequired = sqlite3_column_int(s, 7) != 0;
  row.keyUseCounter = sqlite3_column_int64(s, 8);
  return row;
}

// The trailing space lets callers append their WHERE clause directly.
const char* kColumns =
    "SELECT _id, rp_id, username, key_pair_alias, key_id, user_handle, authentication_required, "
    "strongbox_required, key_use_counter FROM credential ";

// Finalizes at the end of its scope. A failed prepare leaves s null, so callers test the statement
// before binding; finalizing null does nothing.
struct Statement {
  sqlite3_stmt* s = nullptr;
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Statement() { sqlite3_finalize(s); }
  explicit operator bool() const { return s != nullptr; }
  void bindText(int i, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because utf8 ends with this call
    // while the statement runs later. Parameters count from 1, result columns from 0.
    sqlite3_bind_text(s, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  }
  void bindBlob(int i, const QByteArray& blob) {
    sqlite3_bind_blob(s, i, blob.constData(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  }
};

// The table's file is its owner's alone, also one an earlier version left
// readable by everyone; SQLite gives its journal the same mode. A link or
// anything but a regular file of ours is not opened.
bool makeOwnerOnlyFile(const QString& path) {
  // A new file is private from its first moment. O_NONBLOCK keeps the open from waiting on a
  // special file such as a pipe.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                        0600);
  if (fd < 0) return false;
  struct stat st{};
  // The checks go through the descriptor, so they judge the very file that was opened. A file with
  // mode 0644 is changed to 0600; if that fails, the file is refused.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                  ((st.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0);
  ::close(fd);
  return ok;
}

}  // namespace

struct CredentialStore::Worker {
  QString path;
  sqlite3* db = nullptr;
  bool openFailed = false;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::thread thread;

  // Called on the worker thread only. A failure is remembered in openFailed, so later jobs get
  // null at once and the open is not tried again for this store.
  sqlite3* database() {
    if (db != nullptr || openFailed) return db;
    if (!ownerOnlyFile()) {
      openFailed = true;
      return nullptr;
    }
    // NOFOLLOW: a link swapped in after the check above is refused here too.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails, and it must still be closed.
      sqlite3_close(db);
      db = nullptr;
      openFailed = true;
      return nullptr;
    }
    // Waits up to 2000 ms for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db, 2000);
    int version = 0;
    {
      // The inner scope finalizes this statement before the scripts run; an unfinished one would
      // make sqlite3_close refuse. A new file reads as version 0.
      Statement read(db, "PRAGMA user_version;");
      if (read && sqlite3_step(read.s) == SQLITE_ROW) version = sqlite3_column_int(read.s, 0);
    }
    const int target = static_cast<int>(std::size(kSchemaScripts));
    // Script v lifts the file from version v to v + 1. With one script, a new file runs script 0
    // and becomes version 1, and a file already at 1 runs none. New scripts go at the end of the
    // array.
    for (int v = version; v < target; ++v) {
      const std::string sql = std::string("BEGIN;") + kSchemaScripts[v] + "PRAGMA user_version=" + std::to_string(v + 1) +
                              ";COMMIT;";
      if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        // sqlite3_exec stops at the first error and may leave the transaction open.
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        db = nullptr;
        openFailed = true;
        return nullptr;
      }
    }
    return db;
  }

  bool ownerOnlyFile() const { return makeOwnerOnlyFile(path); }

  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock guard(lock);
        wake.wait(guard, [this] { return stopping || !jobs.empty(); });
        // Stopping alone doesn't end the loop: jobs still queued are run first, and it ends once
        // the queue is empty.
        if (jobs.empty()) break;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // Runs outside the lock, so callers can queue more work during a slow query.
      job();
    }
    if (db != nullptr) sqlite3_close(db);
    db = nullptr;
  }
};

CredentialStore::CredentialStore(QString path) : path_(std::move(path)), worker_(std::make_shared<Worker>()) {
  worker_->path = path_;
  Worker* raw = worker_.get();
  // Started last, because a job reads the path. The bare pointer holds because the destructor
  // joins the thread before the worker is released.
  worker_->thread = std::thread([raw] { raw->loop(); });
}

// The flag is set under the lock so that the worker cannot miss it between testing its condition
// and going to sleep. The join blocks until the remaining jobs are done.
CredentialStore::~CredentialStore() {
  {
    std::lock_guard guard(worker_->lock);
    worker_->stopping = true;
  }
  worker_->wake.notify_all();
  worker_->thread.join();
}

int CredentialStore::schemaVersion() { return static_cast<int>(std::size(kSchemaScripts)); }

// The job runs on the worker thread, so it must own what it uses; the queries capture their
// arguments by value. onFailure is the answer when the database cannot be opened.
template <typename T>
kit::Task<T> CredentialStore::run(std::function<T(sqlite3*)> job, T onFailure) {
  auto completer = std::make_shared<kit::Completer<T>>();
  QPointer<QObject> target(&context_);
  Worker* worker = worker_.get();
  {
    std::lock_guard guard(worker_->lock);
    worker_->jobs.push_back([worker, job = std::move(job), onFailure, completer, target] {
      sqlite3* db = worker->database();
      T value = db != nullptr ? job(db) : onFailure;
      if (!target) return;
      // Queued, so the waiting coroutine is completed on context_'s thread and not on the worker.
      // If context_ is destroyed first, Qt drops the call.
      QMetaObject::invokeMethod(target.data(), [completer, value = std::move(value)]() mutable {
        completer->complete(std::move(value));
      }, Qt::QueuedConnection);
    });
  }
  worker_->wake.notify_one();
  auto future = completer->future();
  co_return co_await future;
}

// Answers the new row's _id; the id in c is not used. A key_pair_alias or key_id already in the
// table breaks its UNIQUE rule and gives none.
kit::Task<std::optional<std::int64_t>> CredentialStore::insert(LocalCredential c) {
  return run<std::optional<std::int64_t>>(
      [c](sqlite3* db) -> std::optional<std::int64_t> {
        Statement s(db,
                    "INSERT INTO credential (rp_id, username, key_pair_alias, key_id, user_handle, "
                    "authentication_required, strongbox_required, key_use_counter) VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
        if (!s) return std::nullopt;
        s.bindText(1, c.rpId);
        s.bindText(2, c.username);
        s.bindText(3, c.keyPairAlias);
        s.bindBlob(4, c.keyId);
        s.bindBlob(5, c.userHandle);
        sqlite3_bind_int(s.s, 6, c.authenticationRequired ? 1 : 0);
        sqlite3_bind_int(s.s, 7, c.strongboxRequired ? 1 : 0);
        sqlite3_bind_int64(s.s, 8, c.keyUseCounter);
        if (sqlite3_step(s.s) != SQLITE_DONE) return std::nullopt;
        // The value is kept per connection, and only this thread uses the connection, so no other
        // insert can come between.
        return sqlite3_last_insert_rowid(db);
      },
      std::nullopt);
}

// An empty list means that no row matched; none means that the query failed.
kit::Task<std::optional<std::vector<LocalCredential>>> CredentialStore::byRpId(QString rpId) {
  return run<std::optional<std::vector<LocalCredential>>>(
      [rpId](sqlite3* db) -> std::optional<std::vector<LocalCredential>> {
        Statement s(db, (std::string(kColumns) + "WHERE rp_id = ? ORDER BY _id;").c_str());
        if (!s) return std::nullopt;
        s.bindText(1, rpId);
        std::vector<LocalCredential> rows;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) rows.push_back(rowOf(s.s));
        // A read that breaks off midway gives none, so a partial list is not taken for the whole.
        if (rc != SQLITE_DONE) return std::nullopt;
        return rows;
      },
      std::nullopt);
}

// key_id is UNIQUE, so one step is enough.
kit::Task<std::optional<LocalCredential>> CredentialStore::byKeyId(QByteArray keyId) {
  return run<std::optional<LocalCredential>>(
      [keyId](sqlite3* db) -> std::optional<LocalCredential> {
        Statement s(db, (std::string(kColumns) + "WHERE key_id = ?;").c_str());
        if (!s) return std::nullopt;
        s.bindBlob(1, keyId);
        if (sqlite3_step(s.s) != SQLITE_ROW) return std::nullopt;
        return rowOf(s.s);
      },
      std::nullopt);
}

// True means the statement ran, also when no row has this id.
kit::Task<bool> CredentialStore::updateUsername(std::int64_t id, QString username) {
  return run<bool>(
      [id, username](sqlite3* db) {
        Statement s(db, "UPDATE credential SET username = ? WHERE _id = ?;");
        if (!s) return false;
        s.bindText(1, username);
        sqlite3_bind_int64(s.s, 2, id);
        return sqlite3_step(s.s) == SQLITE_DONE;
      },
      false);
}

// Deleting an id that is not there also answers true.
kit::Task<bool> CredentialStore::deleteById(std::int64_t id) {
  return run<bool>(
      [id](sqlite3* db) {
        Statement s(db, "DELETE FROM credential WHERE _id = ?;");
        if (!s) return false;
        sqlite3_bind_int64(s.s, 1, id);
        return sqlite3_step(s.s) == SQLITE_DONE;
      },
      false);
}

}  // namespace app
