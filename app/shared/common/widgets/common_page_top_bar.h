// The title bar on top of a content page: 44 pixels high, the title centred across
// the whole bar, a back button at the left (or an empty 24 by 24 space) and a
// trailing component at the right (or an empty 24 by 24 space).
#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QPointer>
#include <QWidget>

namespace common {

struct CommonPageTopBarProps {
  QString title;                         // already translated
  std::function<void()> onBack;          // none: no back button
  QWidget* trailing = nullptr;           // the bar takes it over
  std::optional<QColor> background;      // none: the default background token
};

// The back arrow of the bar: 24 by 24, hand cursor, Enter or Space also go back.
class PageBackButton : public QWidget {
 public:
  explicit PageBackButton(std::function<void()> onBack, QWidget* parent = nullptr);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> onBack_;
};

class CommonPageTopBar : public QWidget {
 public:
  static constexpr int kHeight = 44;
  static constexpr int kSideEdge = 16;
  static constexpr int kSlot = 24;
  static constexpr int kBackRightGap = 8;

  explicit CommonPageTopBar(CommonPageTopBarProps props, QWidget* parent = nullptr);

  const QString& title() const { return props_.title; }
  // The rectangle the title is drawn in: centred on the bar, clear of both ends.
  QRect titleRect() const;
  QString shownTitle() const;
  PageBackButton* backButton() const { return back_; }
  QWidget* trailing() const { return props_.trailing; }
  QColor background() const;
  static QFont titleFont();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QSize trailingSize() const;
  int leftExtent() const;
  int rightExtent() const;

  CommonPageTopBarProps props_;
  PageBackButton* back_ = nullptr;
};

}  // namespace common
