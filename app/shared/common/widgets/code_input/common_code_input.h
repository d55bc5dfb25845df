#pragma once

#include <QWidget>
#include <functional>

#include "app/shared/common/widgets/code_input/validator_wrapper.h"

namespace tolm {
class MInput;
class TextController;
}  // namespace tolm

namespace app {

// The single-line verification-code field with the caller's get-code control at its end.
class CommonCodeInput : public QWidget {
 public:
  struct Props {
    tolm::TextController* controller = nullptr;
    FieldValidator validator;
    QWidget* endControl = nullptr;  // becomes the input's child
    std::function<void(const QString&)> onChanged;
  };
  explicit CommonCodeInput(Props props, QWidget* parent = nullptr);
  tolm::MInput* input() const { return input_; }
  bool validate();

 private:
  tolm::MInput* input_ = nullptr;
};

}  // namespace app
