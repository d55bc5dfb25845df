/*
 * Hosts a registry-built component in a plain widget. Each constructor packs its arguments into a
 * PreviewPayload under a fixed component name; hostBuilt builds from it, fills the host with the
 * result and returns the pointer kept in content_.
 */
#include "app/component_kit/components/registry/tolm_wrappers.h"

#include <QVBoxLayout>

#include "app/component_kit/components/registry/component_registry.h"

namespace tolm {
namespace {

QWidget* hostBuilt(QWidget* host, PreviewPayload payload) {
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  ComponentBuild built = createDefaultComponentRegistry().build(payload);
  // A failed build leaves the host empty and content_ null, so callers of content() must check it.
  if (!built) return nullptr;
  // Ownership passes to the host through addWidget, which reparents the widget; content_ does not
  // own it.
  QWidget* content = built.widget.release();
  layout->addWidget(content);
  return content;
}

}  // namespace

MIconTolm::MIconTolm(VariantConfig variant, Json props, QWidget* parent) : QWidget(parent) {
  PreviewPayload payload;
  payload.componentName = "MIcon";
  payload.variant = std::move(variant);
  payload.props = std::move(props);
  content_ = hostBuilt(this, std::move(payload));
}

MPolicyRowTolm::MPolicyRowTolm(VariantConfig variant, Json props, std::function<void(bool)> onChanged,
                               std::function<void(int)> onPolicyTap, QWidget* parent)
    : QWidget(parent) {
  PreviewPayload payload;
  payload.componentName = "MPolicyRow";
  payload.variant = std::move(variant);
  payload.props = std::move(props);
  payload.onChanged = std::move(onChanged);
  payload.onPolicyTap = std::move(onPolicyTap);
  content_ = hostBuilt(this, std::move(payload));
}

}  // namespace tolm
