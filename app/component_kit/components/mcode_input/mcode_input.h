#pragma once

#include <QBasicTimer>
#include <QMenu>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>
#include <optional>

#include "app/component_kit/components/mcode_input/code_cell_layout.h"
#include "app/component_kit/components/mcode_input/mcode_input_variants.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/component_kit/core/controller_link.h"
#include "app/component_kit/tokens/tolm_theme.h"

class QLineEdit;

namespace tolm {

class ElidedText;
class FocusRing;
class HiddenCodeField;

struct MCodeInputProps {
  VariantConfig variant = mcode_input::getTolmVariant("code-input");
  QString value;
  int maxLength = 6;
  // What a screen reader calls the field that takes the typing ("Verification Code").
  QString label;
  QString errorText;
  bool hasError = false;
  bool disabled = false;
  bool autofocus = false;  // the field takes the focus when the input first shows
  QStringList autofillHints;  // accepted; the desktop has no autofill
  std::optional<QString> width;
  std::optional<double> cellSize;
  std::optional<QString> cellGap;
  const Json* theme = &tolmTheme();
  // Held by the caller, who disposes it after the input is gone.
  TextController* controller = nullptr;
  std::function<void(const QString&)> onChanged;
  std::function<void(const QString&)> onCompleted;
};

// The kit's verification-code entry: a row of painted cells, one character each, over
// which lies one invisible QLineEdit that takes the typing and the focus. A right
// click or a 500 ms touch press opens a paste menu; pasted text keeps its digits only.
//
// objectNames: "mcodeinput-error-text" (the error line), "mcodeinput-field" (the
// hidden field).
class MCodeInput : public QWidget {
 public:
  static constexpr int kLongPressMs = 500;
  static constexpr double kLongPressSlop = 18;

  explicit MCodeInput(MCodeInputProps props, QWidget* parent = nullptr);
  ~MCodeInput() override;

  void setProps(MCodeInputProps props);
  const MCodeInputProps& props() const { return props_; }

  int cellCount() const { return codeCellCount(props_.maxLength); }
  const QString& shownText() const { return shown_; }
  // The cell that takes the next character; a full input keeps the last one.
  int activeIndex() const;
  bool showsError() const { return props_.hasError || !props_.errorText.isEmpty(); }
  TextController* controller() const { return controller_.get(); }
  bool ownsController() const { return controller_.owned(); }
  QLineEdit* field() const;
  // How many graphemes the hidden field accepts (the cell count).
  int fieldLimit() const;
  ElidedText* errorLine() const { return errorLine_; }

  // The look of the current build.
  struct CellLook {
    QRectF rect;
    QString character;  // one grapheme, or empty
    QColor fill, border, text;
    double borderWidth = 0;
    double radius = 0;
    double charSize = 0;
  };
  std::vector<CellLook> cellLooks() const;
  CodeCellGeometry cellGeometry() const;
  // The geometry against a width offered by the parent (infinite: unbounded).
  CodeCellGeometry cellGeometryAt(double width) const;
  // The cell area's rectangle inside the input.
  QRect cellAreaRect() const;

  // Reads the clipboard and takes its digits, as the paste shortcut and menu do.
  void pasteFromClipboard();
  void showPasteMenu(const QPointF& position);
  QMenu* pasteMenu() const { return menu_; }
  bool pasteMenuShown() const { return menu_ && menu_->isVisible(); }
  bool longPressPending() const { return longPress_.isActive(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  friend class CodeCellArea;

  struct Style {
    double edge = 48;
    std::optional<double> gap;  // none: automatic
    double radius = 8, borderWidth = 1, errorGap = 4, fontSize = 24;
    std::optional<QFont::Weight> weight;
    QColor cellBg, border, focusedBorder, errorBorder, text, error;
  };

  QString clampValue(const QString& text) const;
  void handleChanged(const QString& text);
  void handleControllerChanged();
  void syncField();
  void moveCaretToEnd();
  void cancelLongPress();
  void removePasteMenu();
  void rebuild();
  void paintCells(QPainter& painter, const QRect& area) const;

  MCodeInputProps props_;
  ControllerLink<TextController> controller_{[this] {
    if (syncing_) return;
    handleControllerChanged();
  }};
  QString shown_;
  Style style_;
  bool syncing_ = false;
  bool focusWhenShown_ = false;

  QWidget* area_ = nullptr;
  FocusRing* focusRing_ = nullptr;  // round the cells while the field has keyboard focus
  HiddenCodeField* field_ = nullptr;
  QWidget* errorGap_ = nullptr;
  ElidedText* errorLine_ = nullptr;
  QPointer<QMenu> menu_;
  QBasicTimer longPress_;
  std::optional<QPointF> longPressAt_;
};

}  // namespace tolm
