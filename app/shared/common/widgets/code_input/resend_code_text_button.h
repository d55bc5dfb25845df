#pragma once

#include <QWidget>
#include <functional>

class QLabel;

namespace tolm {
class MSpinner;
}

namespace app {

// The resend control under the code cells: a spinner while sending, grey seconds
// while counting, a brand-coloured tappable text otherwise, which Tab reaches and
// Space or Enter taps.
class ResendCodeTextButton : public QWidget {
 public:
  struct Props {
    bool counting = false;
    int seconds = 60;
    bool loading = false;
    std::function<void()> onTap;
    QString text;
  };
  explicit ResendCodeTextButton(Props props, QWidget* parent = nullptr);
  void setProps(Props props);
  const Props& props() const { return props_; }

  // What is shown: the text (empty while loading).
  QString shownText() const;
  bool isTappable() const { return !props_.loading && !props_.counting; }
  QLabel* label() const { return label_; }
  tolm::MSpinner* spinner() const { return spinner_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void apply();

  Props props_;
  QLabel* label_ = nullptr;
  tolm::MSpinner* spinner_ = nullptr;
};

}  // namespace app
