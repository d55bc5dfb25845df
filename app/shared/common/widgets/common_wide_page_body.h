// The width-limited body of a content page: a column at most 416 pixels wide, the
// optional header across it and the body 16 pixels in from each side.
#pragma once

#include <optional>

#include <QColor>
#include <QRect>
#include <QWidget>

namespace common {

inline constexpr double kWidePageMaxWidth = 416;
inline constexpr double kWidePageSideSpace = 16;
inline constexpr double kWidePageBottomSpace = 24;

struct WidePageGeometry {
  double boxWidth = 0;   // the header's box
  double bodyWidth = 0;  // never negative
};

// `available` none: unbounded.
WidePageGeometry widePageGeometry(std::optional<double> available);

struct CommonWidePageBodyProps {
  QWidget* body = nullptr;           // taken over
  QWidget* header = nullptr;         // taken over; none: no header
  int bodyTopSpacing = 0;
  std::optional<QColor> background;  // none: the default background token
  int bottomInset = 0;               // the window's bottom safe-area inset
};

class CommonWidePageBody : public QWidget {
 public:
  explicit CommonWidePageBody(CommonWidePageBodyProps props, QWidget* parent = nullptr);

  QRect headerRect() const;  // empty without a header
  QRect bodyRect() const;
  QWidget* body() const { return props_.body; }
  QWidget* header() const { return props_.header; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  CommonWidePageBodyProps props_;
};

}  // namespace common
