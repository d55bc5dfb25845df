// The writer thread: appends in queue order, the account gate, and jobs queued
// among the lines.
#include "app/shared/common/logging/log_file_writer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <future>

#include <sys/stat.h>

#include "app/shared/common/logging/log_files.h"
#include "tests/app/shared/common/logging/qstring_printer.h"

namespace app {
namespace {

// Gives each test its own folder and writer. The writer is declared after the folder, so it is
// destroyed first and its thread is done before the folder is removed.
class LogFileWriterTest : public ::testing::Test {
 protected:
  // The fixed date sends all lines to yarv-20260101.txt, the file the tests read back.
  FileLogLine line(const QString& account, const QString& text, std::int64_t atMs = 0) {
    return FileLogLine{account, QDate(2026, 1, 1), atMs, "T", "WARNING", "APP", text};
  }
  // Waits for the queue first, so lines appended earlier are on disk. A missing file reads as an
  // empty string. Tests that hold the writer release it before calling this.
  QString fileText(const QString& account) {
    writer_.waitIdle();
    QFile file(logAccountFolder(writer_.logRoot(), account) + "/yarv-20260101.txt");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  // Holds the writer thread until the returned promise is set.
  std::promise<void> hold() {
    std::promise<void> release;
    // A shared future can be copied, so the job can carry its own handle to it.
    auto wait = release.get_future().share();
    writer_.post([wait] { wait.wait(); });
    return release;
  }

  QTemporaryDir dir_;
  LogFileWriter writer_{dir_.path() + "/logs"};
};

TEST_F(LogFileWriterTest, AppendsInQueueOrder) {
  writer_.setGate(true, "a");
  QString expected;
  for (int i = 0; i < 2000; ++i) {
    writer_.append(line("a", QString::number(i)));
    expected += QString("T [WARNING] [APP] %1\n").arg(i);
  }
  EXPECT_EQ(fileText("a"), expected);
}

// Holding the writer keeps the line for "a" in the queue while the gate moves to "b". The line was
// allowed when appended, so its absence shows that the change of gate still affects queued lines.
TEST_F(LogFileWriterTest, LinesQueuedBeforeASwitchAreDropped) {
  writer_.setGate(true, "a");
  auto release = hold();
  writer_.append(line("a", "queued for a"));
  writer_.setGate(true, "b");
  writer_.append(line("b", "for b"));
  release.set_value();
  EXPECT_EQ(fileText("a"), QString());
  EXPECT_EQ(fileText("b"), "T [WARNING] [APP] for b\n");

  auto again = hold();
  writer_.append(line("b", "queued before zero-log"));
  // Closing the gate for the same account drops its queued line too, and the file keeps only what
  // was written before.
  writer_.setGate(false, "b");
  again.set_value();
  EXPECT_EQ(fileText("b"), "T [WARNING] [APP] for b\n");
}

TEST_F(LogFileWriterTest, JobsRunAfterTheLinesBeforeThem) {
  writer_.setGate(true, "a");
  writer_.append(line("a", "first"));
  std::promise<QString> seen;
  // The job reads the file without waiting for idle, so the line must already be visible on disk
  // when the job starts. It captures by reference, which works because get() below blocks until it
  // has run.
  writer_.post([&] {
    QFile file(logAccountFolder(writer_.logRoot(), "a") + "/yarv-20260101.txt");
    seen.set_value(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
  });
  EXPECT_EQ(seen.get_future().get(), "T [WARNING] [APP] first\n");
}

// The files name the account and its manager: nobody but the owner reads them,
// whatever the umask lets other files be.
TEST_F(LogFileWriterTest, FoldersAndFilesAreTheOwnersAlone) {
  // With this mask, default modes would give 0755 folders and 0644 files. The mask belongs to the
  // whole process, so it reaches the writer thread too, and the test waits for idle before
  // restoring it.
  const mode_t previous = ::umask(022);
  writer_.setGate(true, "a");
  writer_.append(line("a", "private"));
  writer_.waitIdle();
  ::umask(previous);
  const QString root = writer_.logRoot();
  const QString folder = logAccountFolder(root, "a");
  for (const QString& path : {root, root + "/accounts", folder}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0) << path.toStdString();
    // The mask 0777 strips the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << path.toStdString();
  }
  struct stat info {};
  ASSERT_EQ(::stat((folder + "/yarv-20260101.txt").toLocal8Bit().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace app
