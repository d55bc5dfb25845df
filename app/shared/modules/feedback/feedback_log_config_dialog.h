// The log range dialog of the feedback form: how many days of logs to attach (1, 3
// or 7) and how long the manager keeps them (7 or 30 days). Confirm runs the upload
// through the form's callback and closes only when it answers true.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/kit/future.h"

namespace appui {
class PartSlot;
}

namespace app {

// "1 day", "3 days"; in Chinese "3 天".
QString feedbackDayPhrase(int n);

using LogConfigConfirm = std::function<kit::Task<bool>(int range, int expire)>;

// One selectable chip of the dialog.
class ChoiceOption final : public QWidget {
 public:
  ChoiceOption(QString label, bool dialogLayout, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);
  const QString& label() const { return label_; }
  bool isSelected() const { return selected_; }
  QSize sizeHint() const override;
  void tap();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString label_;
  bool dialogLayout_;
  bool selected_;
  std::function<void()> onTap_;
};

// The dialog's body.
class LogConfigContent final : public QWidget {
 public:
  LogConfigContent(int initialRange, int initialExpire, bool dialogLayout, LogConfigConfirm onConfirm,
                   QWidget* parent = nullptr);

  int range() const { return range_; }
  int expire() const { return expire_; }
  bool isSubmitting() const { return submitting_; }
  QString rangeLabel() const;
  QString expireLabel() const;
  const std::vector<ChoiceOption*>& rangeOptions() const { return rangeOptions_; }
  const std::vector<ChoiceOption*>& expireOptions() const { return expireOptions_; }
  QWidget* footer() const;

  void confirm();
  void cancel();

  // Measured part by part: the card sizes itself by this.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  void rebuildOptions();
  void rebuildFooter();
  static kit::Task<void> runConfirm(QPointer<LogConfigContent> self, LogConfigConfirm onConfirm, int range,
                                    int expire);

  int range_;
  int expire_;
  bool dialogLayout_;
  bool submitting_ = false;
  LogConfigConfirm onConfirm_;
  QWidget* title_ = nullptr;
  QWidget* rangeLabel_ = nullptr;
  QWidget* expireLabel_ = nullptr;
  QWidget* rangeWrap_ = nullptr;
  QWidget* expireWrap_ = nullptr;
  appui::PartSlot* footerSlot_ = nullptr;
  std::vector<ChoiceOption*> rangeOptions_;
  std::vector<ChoiceOption*> expireOptions_;
};

struct FeedbackLogConfigDialog {
  // True when it closed after a successful confirm. Any other end runs onCancel once.
  static kit::Task<bool> show(QWidget* context, bool dialogLayout, int initialRange, int initialExpire,
                              LogConfigConfirm onConfirm, std::function<void()> onCancel);
};

}  // namespace app
