// The host of every standard dialog: a modal route on the app's navigator whose
// content is an MModalDialog around the dialog's card. Results: true (confirmed),
// false (cancelled), none (closed otherwise: barrier tap, Escape, a close without
// a result).
#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/kit/future.h"

namespace kit {
class Navigator;
}

namespace appui {

// Every standard dialog is this wide, at every window size.
struct DialogWidthUtil {
  static constexpr int kStandardWidth = 320;
  static int resolveStandardDialogWidth(const QWidget* context = nullptr);
};

struct ShowModalOptions {
  bool barrierDismissible = false;
  // Runs after every close whose result is not exactly true.
  std::function<void()> onCancel;
  std::optional<QString> semanticIdentifier;
  // Whether Escape (the back action) may close the dialog.
  bool canPop = true;
};

// The dialog frame: 16 px of inset left and right, 20 above and below, the child
// inside; Escape closes it without a result.
class MModalDialog final : public QWidget {
 public:
  MModalDialog(QWidget* child, const std::optional<QString>& semanticIdentifier, kit::Navigator* navigator,
               QWidget* parent = nullptr);

  QWidget* child() const { return child_; }
  // Pops this dialog's route with `result`; only the first close counts.
  void close(const QVariant& result);
  bool isClosed() const { return closed_; }
  // False: Escape leaves the dialog open; only its own buttons close it.
  void setCanPop(bool canPop) { canPop_ = canPop; }
  bool canPop() const { return canPop_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Tells the dialog's cards how much room the modal layer leaves them. The card's
  // own parent is only as large as the card, so it cannot tell by itself.
  void fitCards();

  QWidget* child_;
  kit::Navigator* navigator_;
  bool closed_ = false;
  bool canPop_ = true;
};

using DialogBuilder = std::function<QWidget*(QWidget* context)>;

// Opens the builder's content as a modal dialog on the navigator of `context` (the
// root navigator when null) and answers the route's result. Without a navigator it
// answers none at once.
kit::Task<QVariant> showMModal(DialogBuilder builder, QWidget* context, ShowModalOptions options = {});

// The result of a standard dialog: true, false or none.
std::optional<bool> dialogAnswer(const QVariant& result);
bool isExactlyTrue(const QVariant& value);

// Closes the dialog that holds `inside` with `result`; without one, pops the
// navigator of `inside` (popRoute). True when something closed.
bool closeEnclosingDialog(QWidget* inside, const QVariant& result);

// Pops the navigator of `context` (the root navigator when null), only when it has
// something to pop; the result goes to the popped route.
bool popRoute(QWidget* context = nullptr, const QVariant& result = {});

}  // namespace appui
