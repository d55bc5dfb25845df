// Pieces of the manager-address screen: the wrapping history chips, the raised
// official-service pop-up and the round confirm button. Each takes the keyboard
// focus by Tab and acts on Enter and Space.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/shared/common/widgets/tap_area.h"

class QLabel;

namespace app {

// One history address: a rounded chip, cut with an ellipsis when wider than the row.
class ManagerHistoryChip final : public common::TapArea {
 public:
  ManagerHistoryChip(const QString& address, QWidget* parent = nullptr);
  const QString& address() const { return address_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString address_;
};

// The chips in list order, wrapping onto further lines. Its minimum height follows
// its width (no height-for-width, which would make the whole screen shrink to it).
class ManagerHistoryChips final : public QWidget {
 public:
  static constexpr int kGap = 8;
  explicit ManagerHistoryChips(QWidget* parent = nullptr);

  void setAddresses(const QStringList& addresses, const std::function<void(const QString&)>& onPick);
  const std::vector<ManagerHistoryChip*>& chips() const { return chips_; }

  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int place(int width, bool apply) const;
  std::vector<ManagerHistoryChip*> chips_;
};

// The raised card above the "more" toggle.
class OfficialServicePopup final : public common::TapArea {
 public:
  static constexpr int kPadding = 12;
  explicit OfficialServicePopup(const QString& text, int maxWidth, QWidget* parent = nullptr);
  QString text() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
  int maxWidth_;
};

// The 64 x 64 round button with a right arrow; "busy" or "idle" as its value.
class ManagerConfirmButton final : public QAbstractButton {
 public:
  explicit ManagerConfirmButton(QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool busy_ = false;
};

}  // namespace app
