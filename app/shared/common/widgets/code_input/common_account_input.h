#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "app/kit/observable.h"
#include "app/kit/subscription.h"
#include "app/shared/common/country_code/country_code_entity.h"
#include "app/shared/common/widgets/code_input/validator_wrapper.h"

namespace tolm {
class MInput;
class TextController;
}  // namespace tolm

namespace app {

class DropdownCountryCodePicker;

// The phone-number field with the country-code picker in front of it.
class CommonAccountInput : public QWidget {
 public:
  struct Props {
    tolm::TextController* controller = nullptr;  // the caller's
    QString hintText;
    FieldValidator validator;
    kit::ObservableList<CountryCodeEntity>* countries = nullptr;          // outlives the input
    kit::Observable<std::optional<CountryCodeEntity>>* selected = nullptr;  // outlives the input
    std::function<void(const CountryCodeEntity&)> onCodeChanged;
    std::function<void(const CountryCodeEntity&)> onCountrySelected;
  };
  explicit CommonAccountInput(Props props, QWidget* parent = nullptr);

  tolm::MInput* input() const { return input_; }
  DropdownCountryCodePicker* picker() const { return picker_; }
  // Runs the validator, as the caller's form does.
  bool validate();

 private:
  void rebuild();

  Props props_;
  tolm::MInput* input_ = nullptr;
  DropdownCountryCodePicker* picker_ = nullptr;
  QWidget* guard_ = nullptr;
  kit::Subscription countriesSub_;
  kit::Subscription selectedSub_;
};

}  // namespace app
