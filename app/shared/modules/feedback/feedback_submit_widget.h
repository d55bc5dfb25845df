// The feedback form: type pills (new feedback only), the description with its
// counter, the screenshot grid, the log section for a fault, and submit. It never
// navigates: it posts feedbackRequestExit on its controller's bus and the host acts.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/kit/future.h"
#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/feedback/feedback_submit_controller.h"

class QLabel;
class QScrollArea;

namespace appui {
class PartSlot;
}
namespace common {
class AppImageUploader;
}

namespace app {

// The description: at most 500 user-perceived characters (a paste is cut at a
// character boundary, a keystroke that does not fit is refused); Tab moves focus on;
// the border shows focus and errors.
class FeedbackDescriptionField final : public QPlainTextEdit {
 public:
  explicit FeedbackDescriptionField(QWidget* parent = nullptr);
  void setError(bool error);
  bool hasError() const { return error_; }

 protected:
  void insertFromMimeData(const QMimeData* source) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Whether the text stays within the limit with `inserted` in place of the selection.
  bool fits(const QString& inserted) const;
  void enforceLimit();
  void restyle();
  bool error_ = false;
  bool enforcing_ = false;
};

// One type pill: filled when selected, outlined otherwise; Space and Enter choose it.
class FeedbackTypePill final : public QWidget {
 public:
  FeedbackTypePill(QString label, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  QString label() const { return label_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString label_;
  bool selected_;
  std::function<void()> onTap_;
};

class CommonFeedbackSubmitWidget : public appbase::BaseView<CommonFeedbackSubmitController> {
 public:
  explicit CommonFeedbackSubmitWidget(CommonFeedbackSubmitConfig config = {}, FeedbackSubmitServices services = {},
                                      QWidget* parent = nullptr);
  ~CommonFeedbackSubmitWidget() override;

  // Parts, for tests and sheets.
  FeedbackDescriptionField* descriptionField() const { return field_; }
  QLabel* counterLabel() const { return counter_; }
  QLabel* errorLabel() const { return error_; }
  QLabel* captionLabel() const { return caption_; }
  QLabel* screenshotCountLabel() const { return screenshotCount_; }
  const std::vector<FeedbackTypePill*>& typePills() const { return pills_; }
  common::AppImageUploader* uploader() const { return uploader_; }
  QWidget* logSection() const;
  QWidget* submitButtonSet() const;

  QStringList allowedExts() const;
  qint64 maxFileBytes() const;
  bool showsEnglish() const;
  int descFieldHeight(int availableWidth) const;

  kit::Task<void> pickImages();
  kit::Task<void> previewLocalImages(int index);
  kit::Task<void> openLogConfig();
  kit::Task<void> onSubmitPressed();

 protected:
  std::shared_ptr<CommonFeedbackSubmitController> createController() override;
  void buildContent() override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  kit::Task<bool> parkFocus();
  kit::Task<void> showSubmittedConfirm();
  void rebuildPills();
  void rebuildHeader();
  void rebuildField();
  void rebuildScreenshots();
  void rebuildLogSection();
  void rebuildSubmit();

  CommonFeedbackSubmitConfig config_;
  FeedbackSubmitServices services_;
  bool built_ = false;
  QWidget* focusParking_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  std::vector<FeedbackTypePill*> pills_;
  QLabel* counter_ = nullptr;
  FeedbackDescriptionField* field_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* screenshotCount_ = nullptr;
  QLabel* caption_ = nullptr;
  common::AppImageUploader* uploader_ = nullptr;
  appui::PartSlot* logSlot_ = nullptr;
  appui::PartSlot* submitSlot_ = nullptr;
  std::vector<kit::Subscription> watches_;
};

}  // namespace app
