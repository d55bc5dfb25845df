// Records the error toasts shown, with the virtual time at which each appeared.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "app/kit/clock.h"
#include "app/shared/net/errors/error_toasts.h"

namespace neterrors::testing {

struct RecordedToast {
  QString text;
  std::optional<QString> semanticsId;
  kit::MonoTime at;
};

class RecordingToastSink : public ErrorToastSink {
 public:
  RecordingToastSink() { ErrorToasts::setSink(this); }
  ~RecordingToastSink() override {
    ErrorToasts::setSink(nullptr);
    ErrorToasts::reset();
  }
  void showErrorToast(const QString& text, const std::optional<QString>& semanticsId) override {
    toasts.push_back({text, semanticsId, kit::processClock().now()});
  }
  std::vector<RecordedToast> toasts;
};

}  // namespace neterrors::testing
