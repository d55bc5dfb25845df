// Choosing image files from the computer; tests install a fake.
#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

#include "app/kit/future.h"

namespace appui {

class ImagePicker {
 public:
  virtual ~ImagePicker() = default;
  // The chosen paths in the user's order; empty when the user cancelled. `limit`
  // asks for at most that many (a hint: the caller still cuts the list).
  virtual kit::Task<QStringList> pickMultiImage(QWidget* parent, std::optional<int> limit) = 0;
};

// QFileDialog::getOpenFileNames with an image filter.
class DesktopImagePicker final : public ImagePicker {
 public:
  kit::Task<QStringList> pickMultiImage(QWidget* parent, std::optional<int> limit) override;
};

// The picker in use: the one installed, else the desktop's.
ImagePicker& imagePicker();
void setImagePicker(ImagePicker* picker);

}  // namespace appui
