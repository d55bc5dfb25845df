#pragma once

#include <optional>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "app/component_kit/components/mpolicy_row/policy_spans.h"

class QPainter;

namespace tolm {

// A policy sentence laid out with its link runs: line height 1.35 x the font size,
// plain runs in the text colour, links in the link colour.
class PolicyTextLayout {
 public:
  static constexpr double kLineHeight = 1.35;

  PolicyTextLayout(QString text, std::vector<PolicySpan> spans, double fontSize, QColor textColor,
                   QColor linkColor);

  const QString& text() const { return text_; }
  const std::vector<PolicySpan>& spans() const { return spans_; }
  double lineBoxHeight() const { return fontSize_ * kLineHeight; }

  // Width of the whole sentence on one line.
  double naturalWidth() const;
  // Lines when wrapped at `width` (word boundaries; anywhere inside words such as Chinese).
  int lineCount(double width) const;
  double heightAt(double width) const { return lineCount(width) * lineBoxHeight(); }
  // Height of the first line at `width`; 0 without lines.
  double firstLineHeight(double width) const;

  // Sentences without spaces are kept on one line when shrinking by at most 18 %
  // (and to no more than two lines' worth) makes them fit.
  bool shouldKeepOnSingleLine(double width) const;

  // The text position under `point` in the layout's own coordinates at `width`
  // (single line when `singleLine`), none off the text.
  std::optional<int> positionAt(QPointF point, double width, bool singleLine) const;
  // The policy index of the link under `point`, -1 when none.
  int linkAt(QPointF point, double width, bool singleLine) const;
  // Where the first piece of the link of `policyIndex` lies.
  std::optional<QRectF> linkBounds(int policyIndex, double width, bool singleLine) const;

  void paint(QPainter& painter, double width, bool singleLine) const;

 private:
  struct Laid;
  Laid layOut(double width, bool singleLine) const;

  QString text_;
  std::vector<PolicySpan> spans_;
  double fontSize_;
  QColor textColor_;
  QColor linkColor_;
};

}  // namespace tolm
