#pragma once

#include <functional>

#include <QWidget>

#include "app/component_kit/core/json.h"
#include "app/component_kit/variants/variant_config.h"

namespace tolm {

// An MIcon built through the default registry from a variant and plain properties.
class MIconTolm : public QWidget {
 public:
  MIconTolm(VariantConfig variant, Json props, QWidget* parent = nullptr);
  QWidget* content() const { return content_; }

 private:
  QWidget* content_ = nullptr;
};

// An MPolicyRow built through the default registry from a variant, plain
// properties and the two callbacks.
class MPolicyRowTolm : public QWidget {
 public:
  MPolicyRowTolm(VariantConfig variant, Json props, std::function<void(bool)> onChanged = {},
                 std::function<void(int)> onPolicyTap = {}, QWidget* parent = nullptr);
  QWidget* content() const { return content_; }

 private:
  QWidget* content_ = nullptr;
};

}  // namespace tolm
