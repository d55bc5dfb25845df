// A developer page that opens every dialog and toast of the application with sample
// texts, to compare them after a change of the component kit. Nothing it opens does
// more than close; nothing is stored.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/component_kit/components/minput/text_controller.h"

namespace app {

struct DialogGalleryItem {
  QString label;
  std::function<void(QWidget* context)> onTap;
};

class DialogGalleryPage : public QWidget {
 public:
  static constexpr int kEntryHeight = 44;
  static constexpr int kFooterWidth = 272;

  explicit DialogGalleryPage(QWidget* parent = nullptr);

  // The entries in their fixed order, built anew on each call.
  std::vector<DialogGalleryItem> items();
  const std::vector<QWidget*>& entryButtons() const { return buttons_; }
  tolm::TextController& inputController() { return inputController_; }
  tolm::TextController& pinController() { return pinController_; }

  // The caption-size sample body (the default text when `text` is empty).
  static QWidget* sampleContent(const QString& text = {});
  // A "large-modal" card with the title, the body and the buttons in a 272-wide footer.
  static QWidget* galleryModal(QWidget* body, QWidget* buttons, const QString& title);
  void showLargeModal(QWidget* context, QWidget* body, const QString& title, bool withCancel = true);
  void showVpnPermissionDialog(const QString& messageKey, QWidget* context, const QString& titleKey);
  void showVersionDialog(QWidget* context, const QString& messageKey, bool recommended, const QString& titleKey);

 private:
  tolm::TextController inputController_;
  tolm::TextController pinController_;
  std::vector<QWidget*> buttons_;
};

using DialogGalleryPageState = DialogGalleryPage;

}  // namespace app
