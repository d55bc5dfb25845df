#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "app/component_kit/components/registry/preview_payload.h"

namespace tolm {

// Makes one component from a payload; the caller owns the new widget.
using ComponentBuilder = std::function<QWidget*(const PreviewPayload&)>;

// What a registry build gives: the component, or the reason there is none.
struct ComponentBuild {
  std::unique_ptr<QWidget> widget;
  std::string error;

  explicit operator bool() const { return widget != nullptr; }
};

}  // namespace tolm
