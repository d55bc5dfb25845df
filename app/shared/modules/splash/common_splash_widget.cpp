/*
 * Lays out the start screen as one content widget inside a white view without margins, and carries
 * out the controller's route requests on the root navigator. The configuration given at
 * construction is kept until createController passes it on, together with an empty service set.
 * buildContent can run again and again: a later run drops the previous content widget and builds a
 * new one, with the slogan chosen by the language current at that moment.
 */
#include "app/shared/modules/splash/common_splash_widget.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/kit/navigator.h"
#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"

namespace app {

namespace {

// The label is returned without a parent; the layout it is added to gives it one. The file name
// doubles as the object name, so a label can be found by its picture.
QLabel* image(const char* file, QSize size) {
  auto* label = new QLabel;
  label->setFixedSize(size);
  label->setPixmap(common_assets::render(common_assets::iconPath(QLatin1String(file)), size));
  label->setObjectName(QLatin1String(file));
  return label;
}

}  // namespace

CommonSplashWidget::CommonSplashWidget(QWidget* parent) : CommonSplashWidget(CommonSplashConfig{}, parent) {}

CommonSplashWidget::CommonSplashWidget(CommonSplashConfig config, QWidget* parent)
    : BaseView(parent), config_(std::move(config)) {
  // buildContent reaches this layout through layout(), so it has to exist before the first content
  // is built.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
}

std::shared_ptr<CommonSplashController> CommonSplashWidget::createController() {
  return std::make_shared<CommonSplashController>(CommonSplashServices{}, config_);
}

void CommonSplashWidget::navigateTo(const QVariant& route, const QVariant&, const QVariant&) {
  if (route.typeId() != QMetaType::QString || route.toString().isEmpty()) return;
  if (kit::Navigator* navigator = appui::rootNavigator()) auto replaced = navigator->replaceAll(route.toString());
}

void CommonSplashWidget::buildContent() {
  if (content_ != nullptr) {
    layout()->removeWidget(content_);
    // Deletion waits for the event loop, so the old widget is taken out of the layout first and
    // does not share the space with its successor.
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  appui::setSemanticsIdentifier(content_, QStringLiteral("common.splash.module"));
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(16, 0, 16, 0);
  column->setSpacing(0);
  // This stretch and the equal one further down share the spare height: wordmark and slogan are
  // centred in the space above the logo, while logo and footer stay at the bottom.
  column->addStretch(1);
  column->addWidget(image("splash_wordmark.svg", QSize(184, 42)), 0, Qt::AlignHCenter);
  column->addSpacing(14);
  const bool chinese = i18n::languageHost().isChinese();
  column->addWidget(chinese ? image("splash_slogan_zh.svg", QSize(149, 20)) : image("splash_slogan_en.svg", QSize(261, 20)),
                    0, Qt::AlignHCenter);
  column->addStretch(1);
  column->addWidget(image("splash_logo.svg", QSize(64, 64)), 0, Qt::AlignHCenter);
  column->addSpacing(39);
  auto* footer = new QLabel(i18n::tr(QStringLiteral("splashFooter")));
  footer->setObjectName(QStringLiteral("splash-footer"));
  footer->setAlignment(Qt::AlignHCenter);
  // One line, not scaled with the system text size: a fixed pixel size.
  footer->setStyleSheet(QStringLiteral("color:#86909C;font-size:12px;font-weight:400;"));
  column->addWidget(footer);
  column->addSpacing(24);
  layout()->addWidget(content_);
}

}  // namespace app
