// Pieces both MFA screens draw: gaps, texts in the theme's sizes, the code send
// button that follows a countdown, and the code error line.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/kit/observable.h"
#include "app/kit/subscription.h"

class QVBoxLayout;

namespace tolm {
class MButtonSet;
}

namespace app {

class CountDownTimerManager;

namespace mfaui {

enum class TextRole { sectionTitle, pageTitle, caption, body, error };

QWidget* gap(int height);
QLabel* text(const QString& value, TextRole role, Qt::Alignment alignment = Qt::AlignLeft);

// "Send Code", then "Resend (n)" while counting: loading while sending, disabled while counting.
class CodeSendButton final : public QWidget {
 public:
  CodeSendButton(CountDownTimerManager& countdown, kit::Observable<bool>& sending, QString semanticIdentifier,
                 std::function<void()> onTap, QWidget* parent = nullptr);
  tolm::MButtonSet* buttonSet() const { return set_; }
  QString shownText() const;

 private:
  void build();

  CountDownTimerManager& countdown_;
  kit::Observable<bool>& sending_;
  QString id_;
  std::function<void()> onTap_;
  QVBoxLayout* layout_ = nullptr;
  tolm::MButtonSet* set_ = nullptr;
  std::vector<kit::Subscription> subscriptions_;
};

// A row of two equal widths with a 24-point gap (the logout button beside send).
QWidget* pairRow(QWidget* left, QWidget* right);

}  // namespace mfaui
}  // namespace app
