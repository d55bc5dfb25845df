#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "app/kit/observable.h"
#include "app/kit/subscription.h"

namespace tolm {
class MListRow;
}

namespace app {

// Style of a row's right part; unset fields take the row's defaults.
struct ActionTextStyle {
  std::optional<QColor> color;
  std::optional<double> size;
  std::optional<QFont::Weight> weight;
};

using ActionCallback = std::function<void()>;

struct SettingsItemProps {
  QString label;
  std::optional<QString> actionText;
  std::optional<ActionTextStyle> actionTextStyle;
  ActionCallback onActionPressed;
  bool showDivider = true;
  kit::Observable<bool>* loading = nullptr;  // outlives the row
  std::optional<QString> rowSemanticIdentifier;
  std::optional<QString> actionSemanticIdentifier;
  std::optional<QString> actionTapSemanticIdentifier;
};

// The row props a plain map describes, or why the map is wrong.
struct SettingsRowFromMap {
  std::optional<SettingsItemProps> props;
  QString error;
};
SettingsRowFromMap settingsItemPropsFromMap(const QVariantMap& row);

// A label-only text shortened in the middle with no mark, keeping both ends ("138****0000").
QString elideMiddleWithoutMark(const QString& text, const QFontMetrics& metrics, int width);

// The right part's text: masked texts keep both ends, others end with "..." and a tip.
class ActionTextLabel : public QLabel {
 public:
  ActionTextLabel(const QString& text, QWidget* parent = nullptr);
  bool isMasked() const { return masked_; }
  bool isElided() const { return elided_; }
  // Asks for the whole text; shrinks (and shortens) when the row has less room.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayoutText();
  QString full_;
  bool masked_ = false;
  bool elided_ = false;
};

// One settings row: label on the left; action text, arrow or a busy indicator on the right.
class SettingsItem : public QWidget {
 public:
  explicit SettingsItem(SettingsItemProps props, QWidget* parent = nullptr);

  bool hasAction() const { return props_.actionText && !props_.actionText->isEmpty(); }
  bool showsArrow() const { return hasAction() && static_cast<bool>(props_.onActionPressed); }
  bool isLoading() const { return props_.loading && props_.loading->value(); }
  tolm::MListRow* row() const { return row_; }
  QWidget* rightPart() const { return right_; }
  ActionTextLabel* actionLabel() const { return actionLabel_; }
  QWidget* arrow() const { return arrow_; }
  QWidget* spinner() const { return spinner_; }

 private:
  void rebuild();
  QWidget* buildRight();

  SettingsItemProps props_;
  tolm::MListRow* row_ = nullptr;
  QWidget* right_ = nullptr;
  ActionTextLabel* actionLabel_ = nullptr;
  QWidget* arrow_ = nullptr;
  QWidget* spinner_ = nullptr;
  kit::Subscription loadingSub_;
};

}  // namespace app

Q_DECLARE_METATYPE(app::ActionTextStyle)
// std::function<void()> is both UiCallback and ActionCallback; declared once.
#ifndef ORBELAN_VOID_CALLBACK_METATYPE
#define ORBELAN_VOID_CALLBACK_METATYPE
Q_DECLARE_METATYPE(std::function<void()>)
#endif
Q_DECLARE_METATYPE(kit::Observable<bool>*)
