// The image picker double of the widget tests: answers the next pick with files it
// writes into its own temporary folder (chosen names and sizes), or with given
// paths, and records every request.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <utility>
#include <vector>

#include "app/shared/common/ui/picker/image_picker.h"

namespace testsupport {

class FakeImagePicker final : public appui::ImagePicker {
 public:
  FakeImagePicker() { appui::setImagePicker(this); }
  ~FakeImagePicker() override { appui::setImagePicker(nullptr); }

  // A file of `bytes` bytes named `name` in the picker's folder; its path.
  QString file(const QString& name, qint64 bytes) {
    const QString path = dir_.filePath(name);
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.resize(bytes);
    return path;
  }
  // A folder with a file's name: listed like a file, unreadable as one.
  QString folder(const QString& name) {
    QDir(dir_.path()).mkpath(name);
    return dir_.filePath(name);
  }

  QStringList next;                         // the answer of the next pick
  std::vector<std::optional<int>> limits;   // the limit each pick was asked with

  kit::Task<QStringList> pickMultiImage(QWidget*, std::optional<int> limit) override {
    limits.push_back(limit);
    co_return std::exchange(next, QStringList());
  }

 private:
  QTemporaryDir dir_;
};

}  // namespace testsupport
