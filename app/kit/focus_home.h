// A home for the keyboard focus after a rebuild, for the whole application.
//
// A screen that deletes a control holding the focus and builds it again (or hides
// it for a new copy) leaves the focus on nothing, or wherever Qt's chain led from
// the old copy: the navigation rail, a banner, the title bar. Once the rebuild has
// shown its controls, and unless someone placed the focus meanwhile, the focus goes
// to the control that now carries the old one's name inside the same page; when the
// rebuild made no such control, to the page's own entry, nearest the old control
// first. It never leaves its page for another page or a dialog: a page or modal
// layer that goes away takes the focus home itself (the navigator, the modal
// layer).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace kit {

// Set to true on the widget that bounds a page or a modal layer: the focus home
// looks for the lost control's copy within it, never beyond.
inline constexpr const char* kFocusScopeProperty = "kitFocusScope";

// A control that had the focus and went in a rebuild.
struct FocusLoss {
  QPointer<QWidget> control;
  QPointer<QWidget> window;
  QString objectName;
  QString accessibleName;
  std::vector<QPointer<QWidget>> around;  // its parents, nearest first, up to its page
  bool scoped = false;                    // `around` ends at a page or modal layer
};

class FocusHome final : public QObject {
 public:
  // Puts the rule on the running application once; later calls do nothing.
  static void install();
  static bool installed();
  // The loss not yet settled: the focus sits where Qt's chain led from a control a
  // rebuild took away, and belongs to that control's copy. A layer that opens now
  // (a modal) gives the focus back there when it closes.
  static std::optional<FocusLoss> unsettled();
  // A page that replaced the one holding the focus, and shows its controls later
  // (they are built once its data is there): the focus goes to its entry as soon as
  // one of them shows (the entry it names, when it names one), unless someone places
  // the focus meanwhile.
  static void expectEntry(QWidget* page);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit FocusHome(QObject* parent);
  void focusChanged(QWidget* old, QWidget* now);
  void settle(quint64 loss);
  void enterExpected();

  std::optional<FocusLoss> loss_;
  quint64 losses_ = 0;
  QPointer<QWidget> expected_;
  bool entering_ = false;  // a try to enter the expected page is posted
};

// Gives the focus to the shown, enabled control named `objectName` (else
// `accessibleName`) inside the first widget of `around` that is still shown and
// holds one. False when none does.
bool focusCopy(const std::vector<QPointer<QWidget>>& around, const QString& objectName,
               const QString& accessibleName);
// Gives the focus to the entry of the first widget of `around` that is still shown
// and has a control. False when none has.
bool focusEntryAround(const std::vector<QPointer<QWidget>>& around);

}  // namespace kit
