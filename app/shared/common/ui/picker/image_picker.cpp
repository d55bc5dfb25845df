/*
 * Asks for image files through Qt's system dialog and hands out one process-wide picker: the
 * installed one, or else a static desktop picker made on first use.
 */
#include "app/shared/common/ui/picker/image_picker.h"

#include <QFileDialog>

namespace appui {

namespace {
ImagePicker* installed = nullptr;
}

kit::Task<QStringList> DesktopImagePicker::pickMultiImage(QWidget* parent, std::optional<int> limit) {
  Q_UNUSED(limit);  // the system dialog has no count limit
  co_return QFileDialog::getOpenFileNames(parent, QString(), QString(),
                                          QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.heic *.heif)"));
}

ImagePicker& imagePicker() {
  static DesktopImagePicker desktop;
  return installed != nullptr ? *installed : desktop;
}

// The pointer is kept but not owned, so the picker must outlive its use here; null brings the
// desktop picker back.
void setImagePicker(ImagePicker* picker) { installed = picker; }

}  // namespace appui
